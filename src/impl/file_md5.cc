#include "impl/file_md5.h"

#include "base/ascii.h"
#include "base/digest.h"
#include "base/hex.h"
#include "platform/file.h"

namespace impl {

std::optional<std::string> FileMd5(const std::filesystem::path& file) {
  platform::File in;
  if (in.Open(file, false) != 0) return std::nullopt;
  base::Digest digest(base::DigestType::kMd5);
  // 1 MiB reads keep the system calls out of the way of the digest. The
  // buffer is page-aligned: the system's copy into memory not aligned to a
  // cache line (a large heap block starts 16 bytes into a page) can be
  // several times slower.
  const platform::PageBuffer buffer(1 << 20);
  if (!buffer.data()) return std::nullopt;
  for (int64_t offset = 0;;) {
    const int64_t n = in.ReadAt(offset, buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    digest.Update(buffer.data(), static_cast<size_t>(n));
    offset += n;
  }
  const std::string md5 = digest.Finish();
  if (!digest.ok()) return std::nullopt;
  return base::HexLower(md5);
}

bool SameDigest(std::string_view a, std::string_view b) { return base::EqualsIgnoreCase(a, b); }

}  // namespace impl
