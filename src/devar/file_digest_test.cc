/*
 * Checks the four checksum types against known values for a three-byte file, first through the
 * path and then through the open target file, followed by the stopped, unknown-type and
 * missing-file results.
 */
#include "devar/file_digest.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/paths.h"
#include "tests/support/temp_prefix.h"

namespace devar {
namespace {

TEST(FileDigest, KnownValuesAndStop) {
  test::TempPrefix prefix;
  std::filesystem::create_directories(platform::HostPath("C:\\d"));
  // The temporary stream is destroyed at the end of this statement, so the bytes are written out
  // before the first digest reads them.
  std::ofstream(platform::HostPath("C:\\d\\abc.temp"), std::ios::binary) << "abc";
  TargetFile file("C:\\d\\abc.temp");
  StopEvent stop;
  stop.Clear();
  // Indexed by hash_type, so the order of the entries matters.
  const char* expected[] = {
      "900150983cd24fb0d6963f7d28e17f72",
      "352441c2",
      "a9993e364706816aba3e25717850c26c9cd0d89d",
      "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
  };
  for (int type = 0; type < 4; ++type) {
    std::string hex;
    EXPECT_EQ(FileDigest(file, type, stop, &hex), Result::SUCCESSED);
    EXPECT_EQ(hex, expected[type]);
  }
  ASSERT_TRUE(file.Open());  // the open file is read the same way
  std::string hex;
  EXPECT_EQ(FileDigest(file, 3, stop, &hex), Result::SUCCESSED);
  EXPECT_EQ(hex, expected[3]);
  // Set before the call, so the digest ends before its first block.
  stop.Set();
  EXPECT_EQ(FileDigest(file, 0, stop, &hex), Result::CANCELED);
  stop.Clear();
  EXPECT_EQ(FileDigest(file, 9, stop, &hex), Result::CALCULATE_HASH_FAILED);
  TargetFile missing("C:\\d\\missing.temp");
  EXPECT_EQ(FileDigest(missing, 0, stop, &hex), Result::CALCULATE_HASH_FAILED);
}

}  // namespace
}  // namespace devar
