#include "devar/chunk_read_back.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devar/chunk_digests.h"
#include "tests/support/devar_runs.h"
#include "tests/support/temp_prefix.h"

namespace devar {
namespace {

// Every chunk read back, by whichever worker takes it, carries the digest of
// its own bytes; a chunk the file cannot give whole is marked unreadable; a
// partial chunk keeps its bytes when asked; a stop ends the read-back.
TEST(ChunkReadBack, EachChunkGetsTheDigestOfItsOwnBytes) {
  test::TempPrefix prefix;
  const std::string path = "C:\\users\\Public\\Downloads\\chunks.temp";
  // 37 chunks and a bit: enough that both workers take many chunks each.
  const int64_t size = 37 * kChunkSize + 4321;
  const std::string data = testing::RandomBytes(static_cast<size_t>(size), 11);
  long error = 0;
  ASSERT_TRUE(CreatePreSizedFile(path, size, &error)) << error;
  TargetFile file(path);
  ASSERT_TRUE(file.Open());
  ASSERT_EQ(file.Write(0, data.data(), data.size()), size);

  std::vector<ChunkReadBack> chunks;
  auto add = [&](int64_t at, int64_t n, bool keep) {
    ChunkReadBack c;
    c.at = at;
    c.size = n;
    c.keep_bytes = keep;
    chunks.push_back(c);
  };
  for (int64_t at = 0; at + kChunkSize <= size; at += kChunkSize) add(at, kChunkSize, false);
  add(37 * kChunkSize, 4321, true);      // the file's partial last chunk
  add(5 * kChunkSize, 1000, true);       // a slice's partial chunk inside the file
  add(size - 100, kChunkSize, false);    // runs past the end of the file
  add(size + kChunkSize, 10, false);     // wholly past it
  StopEvent stop;
  stop.Clear();
  ASSERT_TRUE(ReadBackChunks(file, stop, &chunks));

  for (size_t i = 0; i < chunks.size(); ++i) {
    SCOPED_TRACE(i);
    const ChunkReadBack& c = chunks[i];
    const bool inside = c.at + c.size <= size;
    EXPECT_EQ(c.readable, inside);
    if (!inside) continue;
    const std::string bytes = data.substr(static_cast<size_t>(c.at), static_cast<size_t>(c.size));
    EXPECT_EQ(c.digest, ChunkDigest(bytes.data(), bytes.size()));
    EXPECT_EQ(c.bytes.empty(), !c.keep_bytes);
    if (c.keep_bytes) {
      EXPECT_TRUE(c.bytes == bytes);
    }
  }

  stop.Set();
  EXPECT_FALSE(ReadBackChunks(file, stop, &chunks));
}

}  // namespace
}  // namespace devar
