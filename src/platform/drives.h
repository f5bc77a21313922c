// Volume and storage-device queries of the emulated machine's drives, in the
// shape of the Windows calls (GetLogicalDrives, GetDriveType,
// GetVolumeInformation, GetDiskFreeSpaceEx and the storage IOCTLs). A drive
// is a dosdevices link; its volume is the file system holding the link's
// target and its physical disk the whole block device under that.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// GetDriveType results.
enum class DriveType : uint32_t {
  kUnknown = 0,
  kNoRootDir = 1,
  kRemovable = 2,
  kFixed = 3,
  kRemote = 4,  // network file systems, and Z: (the host's own tree)
  kCdrom = 5,
  kRamdisk = 6,  // tmpfs, ramfs
};

// STORAGE_BUS_TYPE values the product looks at.
enum class StorageBusType : uint32_t {
  kUnknown = 0,
  kScsi = 1,
  kAta = 3,
  kUsb = 7,
  kSata = 11,
  kSd = 12,
  kMmc = 13,
  kVirtual = 14,
  kNvme = 17,
};

// Bit n set when drive letter 'A' + n exists.
uint32_t GetLogicalDrives();
DriveType GetDriveType(char letter);

// IOCTL_STORAGE_GET_DEVICE_NUMBER on the volume of a drive: the number of
// the physical disk it lies on; nullopt when the volume has no disk (tmpfs,
// network) or cannot be opened.
std::optional<uint32_t> VolumeDiskNumber(char letter);
// GetVolumeInformation's file-system name ("ext4", "xfs", "tmpfs", ...).
std::optional<std::string> VolumeFileSystemName(char letter);
// The file systems accepted for the product's bulk data: NTFS and ReFS, and
// on this platform the native journaling ones (ext4, xfs, btrfs, f2fs) in
// their place. Compared ignoring case.
bool IsDataFileSystem(std::string_view name);
// StorageDeviceProperty of the volume's disk: the bus it hangs on.
std::optional<StorageBusType> VolumeBusType(char letter);

struct DiskFreeSpace {
  uint64_t free_to_caller = 0;  // FreeBytesAvailableToCaller
  uint64_t total = 0;
  uint64_t free = 0;
};
std::optional<DiskFreeSpace> GetDiskFreeSpace(char letter);
// GetFileAttributes of the drive's root: nullopt when the root is missing,
// else whether it is read-only (read-only mount or no write permission).
std::optional<bool> DriveRootReadOnly(char letter);

// Queries on "\\?\PhysicalDrive<n>". Each yields nullopt when the disk cannot
// be opened or the query fails, as the IOCTL would.
bool PhysicalDriveExists(uint32_t disk);
// StorageDeviceTrimProperty: TrimEnabled (the disk accepts discards).
std::optional<bool> DiskTrimEnabled(uint32_t disk);
// StorageDeviceSeekPenaltyProperty: IncursSeekPenalty (a rotating disk).
std::optional<bool> DiskIncursSeekPenalty(uint32_t disk);
// ATA IDENTIFY DEVICE word 217, nominal media rotation rate (0 not reported,
// 1 non-rotating, else rpm); only ATA disks answer.
std::optional<uint16_t> DiskNominalRotationRate(uint32_t disk);

}  // namespace platform
