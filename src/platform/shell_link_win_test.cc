/*
 * Saves a link into a temporary directory, loads it again and compares the fields, then asks for a
 * file that is not there.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/error.h"
#include "platform/paths.h"
#include "platform/shell_link.h"

namespace platform {
namespace {

TEST(ShellLinkWinTest, SavedLinkReadsBack) {
  const std::string dir = TempPath() + "velnora-link-test";
  std::filesystem::create_directories(HostPath(dir));
  // The escaped bytes are UTF-8 for non-ASCII characters, so the file name also exercises the
  // conversion to UTF-16.
  const std::string path = dir + "\\Velnora \xe5\xae\x89\xe8\xa3\x85.lnk";
  ShellLink link;
  link.target = "C:\\windows\\system32\\cmd.exe";
  link.arguments = "/c \"echo hi\" --mode=2";
  link.description = "MorvaneQovira";
  // The index is written out because loading appends one to a non-empty icon path.
  link.icon_location = "C:\\windows\\system32\\cmd.exe,0";
  ASSERT_EQ(SaveShellLink(path, link), kErrorSuccess);
  ShellLink read;
  ASSERT_EQ(LoadShellLink(path, &read), kErrorSuccess);
  EXPECT_EQ(read.target, link.target);
  EXPECT_EQ(read.arguments, link.arguments);
  EXPECT_EQ(read.description, link.description);
  EXPECT_EQ(read.icon_location, link.icon_location);
  EXPECT_EQ(LoadShellLink(dir + "\\missing.lnk", &read), kErrorFileNotFound);
  std::filesystem::remove_all(HostPath(dir));
}

}  // namespace
}  // namespace platform
