/*
 * Runs the SSD search, the data drive choice and the default folder choice against tables of
 * made-up drives, so the results do not depend on the host. FakeDrives answers each DriveSource
 * query from a list of drives and a map of disks, and each table row names the result it expects.
 * A row builds its own source, passes it to the code under test and compares the fields, with the
 * row's name in the failure message.
 */
#include "env/drive_probe.h"

#include <gtest/gtest.h>

#include <map>

#include "common/product_settings.h"
#include "env/default_folders.h"

namespace env {
namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;

// Rows list only the leading members and let the rest default to a fixed, writable NTFS drive that
// is not on USB. A new member belongs at the end with a default, or the existing rows would shift
// their values.
struct FakeDrive {
  char letter;
  uint32_t disk;
  uint64_t free_bytes;
  std::string fs = "NTFS";
  bool fixed = true;
  bool usb = false;
  bool writable = true;
  bool has_disk_number = true;
};

// An empty optional stands for a query that failed, which is different from an answer of false or
// 0.
struct FakeDisk {
  std::optional<bool> trim;
  std::optional<bool> seek_penalty;
  std::optional<uint16_t> rotation;
  bool opens = true;
};

class FakeDrives : public DriveSource {
 public:
  FakeDrives(std::vector<FakeDrive> drives, std::map<uint32_t, FakeDisk> disks)
      : drives_(std::move(drives)), disks_(std::move(disks)) {}
  uint32_t LogicalDrives() override {
    uint32_t m = 0;
    // Bit 0 is 'A', so a table with C and E gives binary 10100. Letters must be upper case.
    for (const auto& d : drives_) m |= 1u << (d.letter - 'A');
    return m;
  }
  bool IsFixed(char l) override { return Find(l).fixed; }
  std::optional<uint32_t> DiskNumber(char l) override {
    if (!Find(l).has_disk_number) return std::nullopt;
    return Find(l).disk;
  }
  // operator[] adds a default FakeDisk for a number the table lacks: it opens, but its three
  // queries fail. That is why tests that do not care about disks can pass an empty map.
  bool CanOpenDisk(uint32_t disk) override { return disks_[disk].opens; }
  std::optional<bool> TrimEnabled(uint32_t disk) override { return disks_[disk].trim; }
  std::optional<bool> IncursSeekPenalty(uint32_t disk) override { return disks_[disk].seek_penalty; }
  std::optional<uint16_t> RotationRate(uint32_t disk) override { return disks_[disk].rotation; }
  std::optional<uint64_t> FreeBytesToCaller(char l) override { return Find(l).free_bytes; }
  std::optional<std::string> FileSystem(char l) override { return Find(l).fs; }
  bool IsAcceptedFileSystem(const std::string& n) override { return n == "NTFS" || n == "ReFS"; }
  bool IsUsb(char l) override { return Find(l).usb; }
  bool IsWritable(char l) override { return Find(l).writable; }

 private:
  const FakeDrive& Find(char l) {
    for (const auto& d : drives_)
      if (d.letter == l) return d;
    static FakeDrive none{0, 0, 0};
    return none;
  }
  std::vector<FakeDrive> drives_;
  std::map<uint32_t, FakeDisk> disks_;
};

// Rotation rate 1 is below the limit of 2 from which a disk counts as rotating, so none of the
// three answers speaks against an SSD.
const FakeDisk kSsd{true, false, 1};
const FakeDisk kHdd{false, true, 7200};
const FakeDisk kSilent{std::nullopt, std::nullopt, std::nullopt};

struct SsdCase {
  const char* name;
  std::vector<FakeDrive> drives;
  std::map<uint32_t, FakeDisk> disks;
  // 0 in letter and gib means that no SSD is expected.
  char letter;
  uint64_t gib;
  std::string ssd_letters;
};

// The rows that clear a disk show that one bad answer is enough. Sizes compare in whole GiB, so
// D's 5 extra bytes over 40 GiB still tie with C and the earlier letter stays. In the tie across
// disks, C lies on disk 1 and D on disk 0, yet C wins: the order is the one in which disks are
// met, not their numbers.
TEST(FindSsdDrives, Table) {
  const std::vector<SsdCase> cases = {
      {"one hdd", {{'C', 0, 100 * kGiB}}, {{0, kHdd}}, 0, 0, ""},
      {"all queries fail counts as ssd", {{'C', 0, 50 * kGiB}}, {{0, kSilent}}, 'C', 50, "C"},
      {"trim off alone is not ssd", {{'C', 0, 50 * kGiB}}, {{0, {false, std::nullopt, std::nullopt}}}, 0, 0, ""},
      {"seek penalty alone clears", {{'C', 0, 50 * kGiB}}, {{0, {true, true, std::nullopt}}}, 0, 0, ""},
      {"rotation rate 7200 clears", {{'C', 0, 50 * kGiB}}, {{0, {true, false, 7200}}}, 0, 0, ""},
      {"rotation rate 0 keeps", {{'C', 0, 50 * kGiB}}, {{0, {true, false, 0}}}, 'C', 50, "C"},
      {"disk that cannot be opened is skipped", {{'C', 0, 50 * kGiB}}, {{0, {true, false, 1, false}}}, 0, 0, ""},
      {"tie within a disk keeps earlier letter",
       {{'C', 0, 40 * kGiB}, {'D', 0, 40 * kGiB + 5}}, {{0, kSsd}}, 'C', 40, "CD"},
      {"tie across disks keeps earlier disk",
       {{'C', 1, 30 * kGiB}, {'D', 0, 30 * kGiB}}, {{0, kSsd}, {1, kSsd}}, 'C', 30, "CD"},
      {"largest ssd letter wins, hdd ignored",
       {{'C', 0, 30 * kGiB}, {'D', 1, 500 * kGiB}, {'E', 2, 80 * kGiB}}, {{0, kSsd}, {1, kHdd}, {2, kSsd}}, 'E', 80,
       "CE"},
      {"non-fixed and unnumbered drives are not mapped",
       {{'C', 0, 10 * kGiB}, {'D', 0, 90 * kGiB, "NTFS", false}, {'E', 0, 95 * kGiB, "NTFS", true, false, true, false}},
       {{0, kSsd}}, 'C', 10, "C"},
  };
  for (const auto& c : cases) {
    FakeDrives src(c.drives, c.disks);
    // The map keeps a reference to src, so src must be declared first. Each case needs a new map
    // because FindSsdDrives appends to the letters already there.
    FixedDriveMap map(src);
    const SsdResult r = map.FindSsdDrives();
    EXPECT_EQ(r.letter, c.letter) << c.name;
    EXPECT_EQ(r.free_gib, c.gib) << c.name;
    EXPECT_EQ(map.ssd_letters(), c.ssd_letters) << c.name;
  }
}

// C brings in disk 7 before D brings in disk 3, and E then joins the entry of disk 7. A container
// sorted by number would put disk 3 first and fail here.
TEST(FixedDriveMap, DisksInOrderFirstMet) {
  FakeDrives src({{'C', 7, 1}, {'D', 3, 1}, {'E', 7, 1}}, {});
  FixedDriveMap map(src);
  // ASSERT stops the test before the lines below could index past the end.
  ASSERT_EQ(map.disks().size(), 2u);
  EXPECT_EQ(map.disks()[0].first, 7u);
  EXPECT_EQ(map.disks()[0].second, "CE");
  EXPECT_EQ(map.disks()[1].second, "D");
}

struct DataCase {
  const char* name;
  std::vector<FakeDrive> drives;
  char letter;
  uint64_t free_bytes;
};

// Free space is compared in bytes here, so sizes such as 10 and 30 are enough to rank drives. A
// lone C on FAT32 is expected as 'C' with 0 bytes, not 10: the letter is the fallback and the size
// shows that nothing qualified.
TEST(FindBestDataDrive, Table) {
  const std::vector<DataCase> cases = {
      {"nothing qualifies", {{'C', 0, 10, "FAT32"}}, 'C', 0},
      {"most free wins", {{'C', 0, 10}, {'D', 0, 30}, {'E', 0, 20}}, 'D', 30},
      {"tie keeps later letter", {{'C', 0, 30}, {'D', 0, 30}}, 'D', 30},
      {"usb skipped", {{'C', 0, 10}, {'D', 1, 900, "NTFS", true, true}}, 'C', 10},
      {"read-only or full skipped", {{'C', 0, 10}, {'D', 1, 900, "NTFS", true, false, false}}, 'C', 10},
      {"non-accepted file system skipped", {{'C', 0, 10}, {'D', 1, 900, "FAT32"}}, 'C', 10},
      {"ReFS accepted", {{'C', 0, 10}, {'D', 1, 900, "ReFS"}}, 'D', 900},
      {"A and B never considered", {{'A', 0, 900}, {'B', 0, 900}}, 'C', 0},
      {"only usb besides C gives C", {{'C', 0, 5}, {'E', 1, 900, "NTFS", true, true}}, 'C', 5},
  };
  for (const auto& c : cases) {
    FakeDrives src(c.drives, {});
    const DataDriveResult r = FindBestDataDrive(src);
    EXPECT_EQ(r.letter, c.letter) << c.name;
    EXPECT_EQ(r.free_bytes, c.free_bytes) << c.name;
  }
}

struct PathCase {
  const char* name;
  std::vector<FakeDrive> drives;
  std::map<uint32_t, FakeDisk> disks;
  std::string install_path;
  std::string data_path;
  // 0 when no SSD has enough room to be recommended, even if ssd_letters is not empty.
  char recommended;
  std::string ssd_letters;
};

// The first two rows fix the limit as strictly more than 20 GiB: with 21 the install folder goes
// to C, with exactly 20 it follows the data folder to D. C is still listed as an SSD letter in
// both.
TEST(DefaultPaths, Table) {
  const std::vector<PathCase> cases = {
      {"ssd above 20 GiB takes the install folder",
       {{'C', 0, 21 * kGiB}, {'D', 1, 500 * kGiB}}, {{0, kSsd}, {1, kHdd}},
       "C:\\Program Files\\Morvane\\Velnora", "D:\\VelnoraData", 'C', "C"},
      {"ssd with exactly 20 GiB gives the best drive",
       {{'C', 0, 20 * kGiB}, {'D', 1, 500 * kGiB}}, {{0, kSsd}, {1, kHdd}},
       "D:\\Program Files\\Morvane\\Velnora", "D:\\VelnoraData", 0, "C"},
      {"usb-only besides C keeps data on C",
       {{'C', 0, 5 * kGiB}, {'E', 1, 900 * kGiB, "NTFS", true, true}}, {{0, kHdd}, {1, kHdd}},
       "C:\\Program Files\\Morvane\\Velnora", "C:\\VelnoraData", 0, ""},
      {"no qualifying drive", {}, {}, "C:\\Program Files\\Morvane\\Velnora", "C:\\VelnoraData", 0, ""},
  };
  for (const auto& c : cases) {
    FakeDrives src(c.drives, c.disks);
    const global_config::DefaultFolders config = ChooseDefaultFolders(src);
    EXPECT_EQ(config.install_path, c.install_path) << c.name;
    EXPECT_EQ(config.data_path, c.data_path) << c.name;
    // The download folder hangs off the data folder and not the install folder, for example
    // D:\VelnoraData\Component while the program goes to C.
    EXPECT_EQ(config.download_directory, c.data_path + "\\Component") << c.name;
    EXPECT_EQ(config.recommended_ssd_drive, c.recommended) << c.name;
    EXPECT_EQ(config.ssd_drive_letters, c.ssd_letters) << c.name;
  }
}

}  // namespace
}  // namespace env
