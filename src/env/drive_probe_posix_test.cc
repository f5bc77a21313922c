// The real drive probes over a test prefix's drive table (links to host
// folders on different devices).
#include <gtest/gtest.h>

#include <filesystem>

#include "env/default_folders.h"
#include "env/drive_probe.h"
#include "tests/support/temp_prefix.h"

namespace env {
namespace {

// The real probes over a prefix whose drives point at folders on different
// devices: the tmpfs folder (no block device, not a data file system) is
// never chosen; C and E lie on one disk (their free space moves with other
// writers, so either may win).
TEST(DefaultPaths, RealDrivesInATestPrefix) {
  test::TempPrefix prefix;
  const std::filesystem::path disk_dir = prefix.dir() / "second";
  std::filesystem::create_directories(disk_dir);
  prefix.AddDrive('C', prefix.dir() / "drive_c");
  std::filesystem::create_directories(prefix.dir() / "drive_c");
  prefix.AddDrive('E', disk_dir);
  const bool have_shm = std::filesystem::is_directory("/dev/shm");
  if (have_shm) prefix.AddDrive('D', "/dev/shm");

  const auto fs_c = MachineDrives().FileSystem('C');
  ASSERT_TRUE(fs_c.has_value());
  if (have_shm) {
    EXPECT_FALSE(MachineDrives().DiskNumber('D').has_value());
    EXPECT_FALSE(MachineDrives().IsFixed('D'));
  }
  EXPECT_FALSE(MachineDrives().IsFixed('Z')) << "the host tree is not a disk of the machine";
  EXPECT_TRUE(IsDriveWritable('C'));
  EXPECT_FALSE(std::filesystem::exists(prefix.dir() / "drive_c" / "velnora_temp.txt"));

  const DataDriveResult best = FindBestDataDrive();
  const global_config::DefaultFolders config = ChooseDefaultFolders();
  if (MachineDrives().IsAcceptedFileSystem(*fs_c) && MachineDrives().IsFixed('C')) {
    EXPECT_TRUE(best.letter == 'C' || best.letter == 'E') << best.letter;
    EXPECT_GT(best.free_bytes, 0u);
    EXPECT_TRUE(config.data_path == "C:\\VelnoraData" || config.data_path == "E:\\VelnoraData");
  } else {
    EXPECT_EQ(best.letter, 'C');
    EXPECT_EQ(best.free_bytes, 0u);
  }
  EXPECT_EQ(config.ssd_drive_letters.find('D'), std::string::npos);
}

}  // namespace
}  // namespace env
