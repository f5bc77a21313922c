/*
 * Compares the path functions with a real Windows system: known folders have to exist on its disk,
 * and a folder made through its host path has to turn back into the same Windows text.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/ascii.h"
#include "platform/paths.h"

namespace platform {
namespace {

TEST(PathsWinTest, KnownFoldersAreTheSystemsAndExist) {
  const auto program_files = GetKnownFolder(KnownFolder::kProgramFiles);
  ASSERT_TRUE(program_files);
  EXPECT_TRUE(base::EqualsIgnoreCase(*program_files, "C:\\Program Files")) << *program_files;
  for (KnownFolder f : {KnownFolder::kRoamingAppData, KnownFolder::kLocalAppData, KnownFolder::kDesktop,
                        KnownFolder::kCommonPrograms, KnownFolder::kPrograms, KnownFolder::kProfile,
                        KnownFolder::kCommonAppData}) {
    const auto path = GetKnownFolder(f);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->substr(1, 2), ":\\") << *path;
    EXPECT_NE(path->back(), '\\');
    EXPECT_TRUE(std::filesystem::is_directory(HostPath(*path))) << *path;
  }
  EXPECT_EQ(TempPath().back(), '\\');
  // On Windows the machine itself is used, so there is no prefix folder to name.
  EXPECT_TRUE(PrefixDir().empty());
}

TEST(PathsWinTest, NonAsciiPathsSurviveTheRoundTrip) {
  // The name is spelt as UTF-8 bytes, so it does not depend on the source character set; TempPath
  // ends in a backslash, so it is appended directly.
  const std::string dir = TempPath() + "velnora \xe5\xae\x89\xe8\xa3\x85 caf\xc3\xa9";
  const std::filesystem::path host = HostPath(dir);
  std::filesystem::create_directories(host);
  { std::ofstream(host / "f.txt") << "x"; }
  EXPECT_TRUE(std::filesystem::exists(HostPath(JoinPath(dir, "f.txt"))));
  EXPECT_EQ(WindowsPath(host), dir);
  std::filesystem::remove_all(host);
  // A relative path lands on drive C.
  EXPECT_EQ(HostPath("Program Files/x").wstring(), L"C:\\Program Files\\x");
  EXPECT_NE(DriveLetters().find('C'), std::string::npos);
}

}  // namespace
}  // namespace platform
