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

// On Windows the machine is the machine: no prefix to refuse.
TEST(PathsWinTest, ChildPathsStayOneNameBelowTheirFolder) {
  std::string why;
  EXPECT_TRUE(PrefixUsable(&why));
  const struct {
    const char* base;
    const char* name;
    const char* child;  // nullptr: refused
  } cases[] = {
      {"C:\\VelnoraData\\Icons", "com.example.app", "C:\\VelnoraData\\Icons\\com.example.app"},
      {"C:\\VelnoraData\\Icons\\", "a_b-c.png", "C:\\VelnoraData\\Icons\\a_b-c.png"},
      {"C:\\VelnoraData", "..", nullptr},
      {"C:\\VelnoraData", "a\\..\\..\\b", nullptr},
      {"C:\\VelnoraData", "C:", nullptr},
      {"C:\\VelnoraData", "con.txt", nullptr},
      {"C:\\VelnoraData", "LPT1", nullptr},
      {"C:\\VelnoraData", "name.", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.name);
    const std::optional<std::string> child = ChildPath(c.base, c.name);
    EXPECT_EQ(child.has_value(), c.child != nullptr);
    if (child && c.child) {
      EXPECT_EQ(*child, c.child);
    }
  }
}

}  // namespace
}  // namespace platform
