#include "devar/file_digest.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/file.h"
#include "platform/paths.h"

namespace devar {
namespace {

// Stop is tested between blocks; a block is large enough to keep system
// calls rare and small enough to end promptly.
constexpr size_t kBlock = 256 * 1024;

std::string Hex(const unsigned char* data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

}  // namespace

Result FileDigest(TargetFile& file, int hash_type, StopEvent& stop, std::string* hex) {
  std::lock_guard<std::recursive_mutex> lock(file.lock());
  platform::File own;
  const bool use_open = file.IsOpen();
  if (!use_open && own.Open(platform::HostPath(file.path()), false) != 0) return Result::CALCULATE_HASH_FAILED;

  const EVP_MD* md = hash_type == 0 ? EVP_md5() : hash_type == 2 ? EVP_sha1() : hash_type == 3 ? EVP_sha256() : nullptr;
  if (!md && hash_type != 1) return Result::CALCULATE_HASH_FAILED;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (md && (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)) return Result::CALCULATE_HASH_FAILED;
  uLong crc = crc32(0L, Z_NULL, 0);

  std::vector<char> block(kBlock);
  for (int64_t offset = 0;;) {
    if (stop.IsSet()) return Result::CANCELED;
    const int64_t n = use_open ? file.Read(offset, block.data(), block.size()) : own.ReadAt(offset, block.data(), block.size());
    if (n < 0) return Result::CALCULATE_HASH_FAILED;
    if (n == 0) break;
    if (md) {
      EVP_DigestUpdate(ctx.get(), block.data(), static_cast<size_t>(n));
    } else {
      crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(n));
    }
    offset += n;
  }
  if (!md) {
    char text[9];
    std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(crc));
    *hex = text;
    return Result::SUCCESSED;
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out, &len) != 1) return Result::CALCULATE_HASH_FAILED;
  *hex = Hex(out, len);
  return Result::SUCCESSED;
}

}  // namespace devar
