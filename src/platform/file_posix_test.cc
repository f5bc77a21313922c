#include "platform/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/error.h"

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

// A new sized file is made only where nothing is: a file, a link (to a
// file or to a name not taken yet) at the name stays as it was, and
// nothing is made through it.
TEST(CreateNewSizedFile, MakesOnlyANewFileNeverThroughWhatIsThere) {
  char tmpl[] = "/tmp/velnora-new-file-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  const std::filesystem::path file = dir / "file", target = dir / "target", absent = dir / "absent";
  std::FILE* f = std::fopen(target.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("keep", f);
  std::fclose(f);
  std::filesystem::copy_file(target, file);
  std::filesystem::create_symlink(target, dir / "link");
  std::filesystem::create_symlink(absent, dir / "dangling");

  ASSERT_EQ(CreateNewSizedFile(dir / "new", 1000), kErrorSuccess);
  EXPECT_EQ(std::filesystem::file_size(dir / "new"), 1000u);
  for (const char* name : {"new", "file", "link", "dangling"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(CreateNewSizedFile(dir / name, 64), kErrorFileExists);
  }
  EXPECT_EQ(std::filesystem::file_size(dir / "new"), 1000u);
  EXPECT_EQ(ReadWholeFile(file).value_or(""), "keep");
  EXPECT_EQ(ReadWholeFile(target).value_or(""), "keep");
  EXPECT_FALSE(std::filesystem::exists(absent));
  EXPECT_NE(CreateNewSizedFile(dir / "missing" / "new", 1), kErrorSuccess);  // no folder is made
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform
