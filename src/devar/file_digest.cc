#include "devar/file_digest.h"

#include <zlib.h>

#include <cstdio>
#include <optional>

#include "base/digest.h"
#include "base/hex.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace devar {
namespace {

// Stop is tested between blocks; a block is large enough to keep system
// calls rare and small enough to end promptly. It is page-aligned memory:
// the system's copy into memory not aligned to a cache line can be several
// times slower.
constexpr size_t kBlock = 256 * 1024;

}  // namespace

Result FileDigest(TargetFile& file, int hash_type, StopEvent& stop, std::string* hex) {
  std::lock_guard<std::recursive_mutex> lock(file.lock());
  platform::File own;
  const bool use_open = file.IsOpen();
  if (!use_open && own.Open(platform::HostPath(file.path()), false) != 0) return Result::CALCULATE_HASH_FAILED;

  std::optional<base::Digest> md;
  if (hash_type == 0) md.emplace(base::DigestType::kMd5);
  if (hash_type == 2) md.emplace(base::DigestType::kSha1);
  if (hash_type == 3) md.emplace(base::DigestType::kSha256);
  if (!md && hash_type != 1) return Result::CALCULATE_HASH_FAILED;
  if (md && !md->ok()) return Result::CALCULATE_HASH_FAILED;
  uLong crc = crc32(0L, Z_NULL, 0);

  const platform::PageBuffer block(kBlock);
  if (!block.data()) return Result::CALCULATE_HASH_FAILED;
  for (int64_t offset = 0;;) {
    if (stop.IsSet()) return Result::CANCELED;
    const int64_t n = use_open ? file.Read(offset, block.data(), block.size()) : own.ReadAt(offset, block.data(), block.size());
    if (n < 0) return Result::CALCULATE_HASH_FAILED;
    if (n == 0) break;
    if (md) {
      md->Update(block.data(), static_cast<size_t>(n));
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
  const std::string digest = md->Finish();
  if (!md->ok()) return Result::CALCULATE_HASH_FAILED;
  *hex = base::HexLower(digest);
  return Result::SUCCESSED;
}

}  // namespace devar
