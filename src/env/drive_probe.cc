/*
 * Answers drive questions from the platform layer and chooses drives from such answers. The
 * FixedDriveMap constructor groups fixed letters by physical disk, and FindSsdDrives then filters
 * those disks and picks the roomiest SSD letter. FindBestDataDrive walks the letters on its own,
 * without the map, and applies its filters one after another. Both work through a DriveSource; for
 * the real machine, writability is tested by creating a small file in the drive's root.
 */
#include "env/drive_probe.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/drives.h"
#include "platform/paths.h"

namespace env {
namespace {

class PlatformDrives final : public DriveSource {
 public:
  uint32_t LogicalDrives() override { return platform::GetLogicalDrives(); }
  bool IsFixed(char letter) override { return platform::GetDriveType(letter) == platform::DriveType::kFixed; }
  std::optional<uint32_t> DiskNumber(char letter) override { return platform::VolumeDiskNumber(letter); }
  bool CanOpenDisk(uint32_t disk) override { return platform::PhysicalDriveExists(disk); }
  std::optional<bool> TrimEnabled(uint32_t disk) override { return platform::DiskTrimEnabled(disk); }
  std::optional<bool> IncursSeekPenalty(uint32_t disk) override { return platform::DiskIncursSeekPenalty(disk); }
  std::optional<uint16_t> RotationRate(uint32_t disk) override { return platform::DiskNominalRotationRate(disk); }
  std::optional<uint64_t> FreeBytesToCaller(char letter) override {
    const auto space = platform::GetDiskFreeSpace(letter);
    if (!space) return std::nullopt;
    return space->free_to_caller;
  }
  std::optional<std::string> FileSystem(char letter) override { return platform::VolumeFileSystemName(letter); }
  bool IsAcceptedFileSystem(const std::string& name) override { return platform::IsDataFileSystem(name); }
  bool IsUsb(char letter) override {
    return platform::VolumeBusType(letter) == platform::StorageBusType::kUsb;
  }
  bool IsWritable(char letter) override { return IsDriveWritable(letter); }
};

}  // namespace

DriveSource& MachineDrives() {
  static PlatformDrives drives;
  return drives;
}

FixedDriveMap::FixedDriveMap(DriveSource& source) : source_(source) {
  const uint32_t mask = source_.LogicalDrives();
  for (int bit = 0; bit < 26; ++bit) {
    if (!(mask & (1u << bit))) continue;
    const char letter = static_cast<char>('A' + bit);
    if (!source_.IsFixed(letter)) continue;
    const auto disk = source_.DiskNumber(letter);
    if (!disk) continue;
    auto it = disks_.begin();
    while (it != disks_.end() && it->first != *disk) ++it;
    // A disk gets an empty entry at the end when its number first turns up, which keeps the
    // first-met order: C on disk 7, D on 3 and E on 7 give {7, "CE"}, {3, "D"}.
    if (it == disks_.end()) it = disks_.insert(disks_.end(), {*disk, std::string()});
    it->second.push_back(letter);
  }
}

SsdResult FixedDriveMap::FindSsdDrives() {
  SsdResult result;
  for (const auto& [disk, letters] : disks_) {
    if (!source_.CanOpenDisk(disk)) continue;
    // Trim sets the starting verdict and the later queries can only clear it: trim off with no
    // seek penalty stays a non-SSD.
    bool ssd = true;
    if (const auto trim = source_.TrimEnabled(disk)) ssd = *trim;
    if (const auto penalty = source_.IncursSeekPenalty(disk); penalty && *penalty) ssd = false;
    // Word 217 of IDENTIFY DEVICE: 0 not reported, 1 non-rotating, else rpm.
    if (const auto rate = source_.RotationRate(disk); rate && *rate >= 2) ssd = false;
    if (!ssd) continue;
    // Letters are appended, so a second call on the same map would list them twice.
    ssd_letters_ += letters;
    char best_letter = 0;
    uint64_t best_gib = 0;
    for (char letter : letters) {
      // Shifting by 30 drops the part below one GiB, so 40 GiB and 40 GiB plus 5 bytes tie. A
      // failed query counts as 0, and 0 does not beat the starting best_gib.
      const uint64_t gib = source_.FreeBytesToCaller(letter).value_or(0) >> 30;
      if (gib > best_gib) best_gib = gib, best_letter = letter;
    }
    if (best_gib > result.free_gib) result = {best_letter, best_gib};
  }
  return result;
}

DataDriveResult FindBestDataDrive(DriveSource& source) {
  DataDriveResult best;
  const uint32_t mask = source.LogicalDrives();
  // Bit 2 is C; A and B are left out.
  for (int bit = 2; bit <= 25; ++bit) {
    if (!(mask & (1u << bit))) continue;
    const char letter = static_cast<char>('A' + bit);
    if (!source.IsFixed(letter)) continue;
    const auto fs_name = source.FileSystem(letter);
    if (!fs_name || !source.IsAcceptedFileSystem(*fs_name)) continue;
    if (source.IsUsb(letter)) continue;
    // Kept after the other filters, so that no probe file is written to a USB drive or to a file
    // system that is not accepted.
    if (!source.IsWritable(letter)) continue;
    const auto free_bytes = source.FreeBytesToCaller(letter);
    if (!free_bytes) continue;
    // best starts at 0 bytes, so with >= even a qualifying drive that reports no free space
    // replaces the default.
    if (*free_bytes >= best.free_bytes) best = {*free_bytes, letter};
  }
  return best;
}

bool IsDriveWritable(char letter) {
  const auto read_only = platform::DriveRootReadOnly(letter);
  if (!read_only || *read_only) return false;
  // The root already ends in a backslash, so the probe path holds two; the
  // drive table folds them.
  const std::string root = fmt::format("{}:\\", letter);
  const std::filesystem::path file = platform::HostPath(fmt::format("{}\\velnora_temp.txt", root));
  // A one-line tagline of 56 characters, written as UTF-16LE with its
  // terminating zero: 114 bytes.
  static constexpr char kTagline[] = "Velnora: the mobile-app engine for your Windows desktop.";
  static_assert(sizeof(kTagline) - 1 == 56);
  std::string bytes;
  for (char c : kTagline) bytes.push_back(c), bytes.push_back('\0');
  bool written = false;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    // The stream state is read after the flush and again after the close, since either step may be
    // the one that reports a failed write.
    written = static_cast<bool>(out);
    out.close();
    written = written && !out.fail();
  }
  std::error_code ec;
  std::filesystem::remove(file, ec);
  return written;
}

}  // namespace env
