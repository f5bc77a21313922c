// The carried 7-Zip library: gzip data inflated, a library as it stands
// taken whole, damaged or cut-short gzip data refused.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/archive/archive_library_resource.h"

namespace {

std::vector<uint8_t> Gzip(const std::vector<uint8_t>& bytes) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<uint8_t> out(deflateBound(&z, bytes.size()) + 32);
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A library-like body: a header, then bytes that compress well and some
// that do not, several times the size of the compressed form.
std::vector<uint8_t> Library() {
  std::vector<uint8_t> b = {'M', 'Z'};
  for (size_t i = 0; i < 3'000'000; ++i) b.push_back(static_cast<uint8_t>(i % 7 == 0 ? (i * 2654435761u) >> 24 : 0));
  return b;
}

TEST(ArchiveLibraryResource, InflatesGzipAndTakesALibraryAsItStands) {
  const std::vector<uint8_t> library = Library();
  const std::vector<uint8_t> packed = Gzip(library);
  ASSERT_LT(packed.size() * 3, library.size());  // the output buffer has to grow
  std::vector<uint8_t> out;
  ASSERT_TRUE(common::UnpackArchiveLibrary(packed, &out));
  EXPECT_TRUE(out == library);

  ASSERT_TRUE(common::UnpackArchiveLibrary(library, &out));
  EXPECT_TRUE(out == library);
  ASSERT_TRUE(common::UnpackArchiveLibrary({}, &out));
  EXPECT_TRUE(out.empty());
}

TEST(ArchiveLibraryResource, RefusesDamagedOrCutShortGzip) {
  const std::vector<uint8_t> packed = Gzip(Library());
  std::vector<uint8_t> cut(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2));
  std::vector<uint8_t> damaged = packed;
  damaged[damaged.size() / 2] ^= 0xFF;
  damaged[damaged.size() - 6] ^= 0xFF;  // the CRC too
  std::vector<uint8_t> out = {1, 2, 3};
  EXPECT_FALSE(common::UnpackArchiveLibrary(cut, &out));
  EXPECT_FALSE(common::UnpackArchiveLibrary(damaged, &out));
  EXPECT_FALSE(common::UnpackArchiveLibrary(std::vector<uint8_t>{0x1f, 0x8b}, &out));
}

}  // namespace
