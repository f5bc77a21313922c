/*
 * Exercises the Windows file layer against real files in the temporary folder. The first test
 * takes one small tree through sized creation, positional I/O, replacing, moving and appending, so
 * its steps depend on the state left by earlier ones. The second runs CopyFileBelow over a table
 * of accepted and refused paths. Both clear their folder at the start, so an aborted run does not
 * affect the next.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/wide_text_win.h"

namespace platform {
namespace {

TEST(FileWinTest, PositionalIoSizedFilesAndReplacingMoves) {
  const auto dir = HostPath(TempPath() + "velnora-file-test");
  std::filesystem::remove_all(dir);
  const auto path = dir / "sub" / "data.bin";
  // The "sub" folder does not exist yet, so this also covers the creation of missing folders.
  ASSERT_EQ(CreateSizedFile(path, 1 << 20), kErrorSuccess);
  EXPECT_EQ(std::filesystem::file_size(path), 1u << 20);
  File f;
  ASSERT_EQ(f.Open(path, true), kErrorSuccess);
  EXPECT_EQ(f.WriteAt(5000, "abc", 3), 3);
  char buf[3] = {};
  EXPECT_EQ(f.ReadAt(5000, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  // The offset is 1048575 in a file of 1048576 bytes, so one of the three requested bytes exists.
  EXPECT_EQ(f.ReadAt((1 << 20) - 1, buf, 3), 1);  // short at the end
  EXPECT_EQ(f.Length(), 1 << 20);
  EXPECT_TRUE(f.SyncData());
  f.Close();
  ASSERT_EQ(CreateSizedFile(path, 4), kErrorSuccess);  // shrinks, keeps the head
  EXPECT_EQ(std::filesystem::file_size(path), 4u);
  // A new sized file only where nothing is; what is there stays.
  EXPECT_EQ(CreateNewSizedFile(path, 64), kErrorFileExists);
  // The refused call asked for 64 bytes; a length still at 4 shows that it did not resize the
  // existing file.
  EXPECT_EQ(std::filesystem::file_size(path), 4u);
  ASSERT_EQ(CreateNewSizedFile(dir / "sub" / "new.bin", 1000), kErrorSuccess);
  EXPECT_EQ(std::filesystem::file_size(dir / "sub" / "new.bin"), 1000u);
  EXPECT_EQ(CreateNewSizedFile(dir / "missing" / "new.bin", 1), kErrorPathNotFound);  // no folder is made

  ASSERT_EQ(ReplaceFileContent(dir / "small.txt", "one", 3), kErrorSuccess);
  // The second call has to replace an existing file, which the first did not.
  ASSERT_EQ(ReplaceFileContent(dir / "small.txt", "two", 3), kErrorSuccess);
  EXPECT_EQ(ReadWholeFile(dir / "small.txt").value_or(""), "two");
  // The target already exists with 4 bytes, so this checks replacement as well as the move.
  ASSERT_EQ(MoveFileReplace(dir / "small.txt", path), kErrorSuccess);
  EXPECT_EQ(ReadWholeFile(path).value_or(""), "two");
  EXPECT_FALSE(ReadWholeFile(dir / "small.txt"));
  // Here the folder exists and just the last name is missing, which gives a different code from
  // the missing folder above.
  EXPECT_EQ(File().Open(dir / "missing", false), kErrorFileNotFound);

  File log;
  ASSERT_EQ(log.OpenForAppend(dir / "log.txt"), kErrorSuccess);
  EXPECT_TRUE(log.Append("a\n", 2));
  log.Close();
  // Opening again without losing "a" shows that an existing log is kept and that writes land at
  // its end.
  ASSERT_EQ(log.OpenForAppend(dir / "log.txt"), kErrorSuccess);
  EXPECT_TRUE(log.Append("b\n", 2));
  log.Close();
  EXPECT_EQ(ReadWholeFile(dir / "log.txt").value_or(""), "a\nb\n");
  PageBuffer page(1 << 16);
  ASSERT_NE(page.data(), nullptr);
  // Touching the last byte shows that the whole requested size is writable.
  page.data()[(1 << 16) - 1] = 1;
  std::filesystem::remove_all(dir);
}

// Only a regular file below the folder, by plain names and under the limit,
// is copied; nothing is left at dest when the copy is refused.
TEST(FileWinTest, CopyFileBelowCopiesOnlyPlainFilesBelowTheFolder) {
  const auto dir = HostPath(TempPath() + "velnora-copy-below-test");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "logs" / "sub");
  std::filesystem::create_directories(dir / "out");
  std::ofstream(dir / "logs" / "a.log") << "first log";
  std::ofstream(dir / "logs" / "sub" / "b.log") << "second";
  std::ofstream(dir / "secret.txt") << "outside";
  // "first log" is 9 bytes long, so limit 9 refuses it while limit 100 lets it through. Both
  // separators are tried for the nested file, and the refused rows cover a parent step, a folder,
  // a missing name and an empty path.
  const struct {
    const char* rel;
    uint64_t limit;
    bool copied;
  } cases[] = {
      {"a.log", 100, true},         {"sub\\b.log", 100, true},  {"sub/b.log", 100, true},
      {"a.log", 9, false},          {"..\\secret.txt", 100, false}, {"sub", 100, false},
      {"missing.log", 100, false},  {"", 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rel) + " limit " + std::to_string(c.limit));
    const auto dest = dir / "out" / "copy";
    // Removed before each case, so that a copy found afterwards can only come from that case.
    std::filesystem::remove(dest);
    EXPECT_EQ(CopyFileBelow(dir / "logs", PathFromUtf8(c.rel), dest, c.limit), c.copied);
    EXPECT_EQ(std::filesystem::exists(dest), c.copied);
  }
  // Joining a folder with an absolute path yields the absolute path itself, so this would reach
  // the outside file if rel were not checked first.
  EXPECT_FALSE(CopyFileBelow(dir / "logs", dir / "secret.txt", dir / "out" / "copy", 100));  // absolute
  // An existing dest is emptied, not appended to.
  std::ofstream(dir / "out" / "copy") << "a much longer earlier content";
  // The old content is 29 bytes and the new 9, so a dest that was not emptied would show leftover
  // text.
  ASSERT_TRUE(CopyFileBelow(dir / "logs", "a.log", dir / "out" / "copy", 100));
  EXPECT_EQ(ReadWholeFile(dir / "out" / "copy").value_or(""), "first log");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform
