#include "common/archive/archive_library_resource.h"

#include <zlib.h>

#include "platform/resource.h"

namespace common {

bool UnpackArchiveLibrary(std::span<const uint8_t> carried, std::vector<uint8_t>* out) {
  out->clear();
  if (carried.size() < 2 || carried[0] != 0x1f || carried[1] != 0x8b) {
    out->assign(carried.begin(), carried.end());
    return true;
  }
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;  // gzip wrapper
  z.next_in = const_cast<Bytef*>(carried.data());
  z.avail_in = static_cast<uInt>(carried.size());
  std::vector<uint8_t> bytes(carried.size() * 3);
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (z.total_out == bytes.size()) bytes.resize(bytes.size() * 2);
    z.next_out = bytes.data() + z.total_out;
    z.avail_out = static_cast<uInt>(bytes.size() - z.total_out);
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_BUF_ERROR && z.avail_out > 0) break;  // the input ended early
  }
  bytes.resize(z.total_out);
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return false;
  *out = std::move(bytes);
  return true;
}

bool CarriedArchiveLibrary(std::vector<uint8_t>* out) {
  return UnpackArchiveLibrary(platform::FindModuleResource("CUSTOM", 103), out);
}

}  // namespace common
