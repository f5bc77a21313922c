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

  fs::create_directories(platform::HostPath("C:\\Program Files\\Morvane"));
  EXPECT_EQ(platform::WindowsPath(prefix.dir() / "drive_c/Program Files/Morvane"),
            "C:\\Program Files\\Morvane");
  EXPECT_EQ(platform::WindowsPath("/etc/hosts"), "Z:\\etc\\hosts");

  const fs::path d = prefix.dir() / "other";
  fs::create_directories(d / "x");
  prefix.AddDrive('d', d);
  EXPECT_EQ(platform::DriveLetters(), "CDZ");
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
