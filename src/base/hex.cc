/*
 * Both cases share one loop and differ only in the digit table passed in.
 */
#include "base/hex.h"

namespace base {
namespace {

std::string Hex(const void* data, size_t size, const char* digits) {
  // Unsigned, so that the shift yields an index from 0 to 15: 0xff gives 15 and 15, 0x1a gives 1
  // and 10.
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

}  // namespace

std::string HexLower(const void* data, size_t size) { return Hex(data, size, "0123456789abcdef"); }
std::string HexUpper(const void* data, size_t size) { return Hex(data, size, "0123456789ABCDEF"); }

}  // namespace base
