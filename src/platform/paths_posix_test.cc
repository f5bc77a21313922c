/*
 * Checks path translation both ways, the known folders and the filter for outside names. Each test
 * makes its TempPrefix first, because the functions work on whatever prefix the environment names
 * at the time of the call.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "tests/support/temp_prefix.h"

namespace fs = std::filesystem;

TEST(Paths, WindowsPathsMapThroughTheDriveTable) {
  test::TempPrefix prefix;
  EXPECT_EQ(platform::HostPath("C:\\Program Files\\Morvane"),
            prefix.dir() / "dosdevices/c:/Program Files/Morvane");
  EXPECT_EQ(platform::HostPath("c:/a/../b"), prefix.dir() / "dosdevices/c:/b");
  EXPECT_EQ(platform::HostPath("Z:\\etc\\hosts"), prefix.dir() / "dosdevices/z:/etc/hosts");
  EXPECT_EQ(platform::DriveLetters(), "CZ");

  // Created through the c: link but looked up below under drive_c: both routes must lead to the
  // same Windows path.
  fs::create_directories(platform::HostPath("C:\\Program Files\\Morvane"));
  EXPECT_EQ(platform::WindowsPath(prefix.dir() / "drive_c/Program Files/Morvane"),
            "C:\\Program Files\\Morvane");
  EXPECT_EQ(platform::WindowsPath("/etc/hosts"), "Z:\\etc\\hosts");

  const fs::path d = prefix.dir() / "other";
  fs::create_directories(d / "x");
  prefix.AddDrive('d', d);
  EXPECT_EQ(platform::DriveLetters(), "CDZ");
  // Z, which points to the root, and D both hold this folder; D wins because its target is longer.
  EXPECT_EQ(platform::WindowsPath(d / "x"), "D:\\x");
}

TEST(Paths, KnownFoldersLiveOnDriveC) {
  test::TempPrefix prefix;
  EXPECT_EQ(*platform::GetKnownFolder(platform::KnownFolder::kProgramFiles), "C:\\Program Files");
  const std::string temp = platform::TempPath();
  EXPECT_EQ(temp.back(), '\\');
  EXPECT_TRUE(fs::is_directory(platform::HostPath(temp)));
  EXPECT_EQ(platform::JoinPath("C:\\a\\", "\\b"), "C:\\a\\b");
}

TEST(Paths, ChildPathTakesOnlyOnePlainName) {
  test::TempPrefix prefix;
  struct Case {
    const char* name;
    // Expected of IsSafeFileName and ChildPath alike, since the base is a plain folder and only
    // the name can cause a refusal.
    bool ok;
  } cases[] = {
      {"com.example.game", true}, {"2000_Velnora", true}, {"a-b_c.png", true},
      {"", false}, {".", false}, {"..", false}, {".hidden", false}, {"x\\..\\..\\victim", false},
      {"x/../victim", false}, {"C:victim", false}, {"a b", false}, {"a\nb", false}, {"\xc3\xa9", false},
      {"name.", false}, {"nul", false}, {"CON.png", false}, {"com1", false}, {"LPT9.txt", false}, {"COM10", true},
      {"console", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::IsSafeFileName(c.name), c.ok);
    const auto child = platform::ChildPath("C:\\base", c.name);
    EXPECT_EQ(child.has_value(), c.ok);
    if (child) {
      EXPECT_EQ(*child, std::string("C:\\base\\") + c.name);
      // Compares host paths as well, so a name that looks right as text but lands in another
      // folder would fail.
      EXPECT_EQ(platform::HostPath(*child).parent_path(), platform::HostPath("C:\\base"));
    }
  }
  // The length limit from both sides: 128 characters pass, 129 do not.
  EXPECT_FALSE(platform::IsSafeFileName(std::string(129, 'a')));
  EXPECT_TRUE(platform::IsSafeFileName(std::string(128, 'a')));
}
