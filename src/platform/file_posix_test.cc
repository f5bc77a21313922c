#include "platform/file.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace platform {
namespace {

// A file that opens but fails on read (a /proc file of a process that has
// just ended fails with ESRCH; a folder fails with EISDIR) is an error the
// caller sees, never an exception that ends the program.
TEST(ReadWholeFile, ReadErrorsAndMissingFilesAreNoText) {
  errno = 0;
  EXPECT_FALSE(ReadWholeFile("/proc/self"));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_FALSE(ReadWholeFile("/proc/self/no-such-file"));
  EXPECT_EQ(errno, ENOENT);
  const auto cmdline = ReadWholeFile("/proc/self/cmdline");
  ASSERT_TRUE(cmdline);
  EXPECT_NE(cmdline->find('\0'), std::string::npos);  // the raw bytes, separators kept
}

}  // namespace
}  // namespace platform
