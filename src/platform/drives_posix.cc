/*
 * Answers the drive queries from mountinfo, sysfs, stat and statvfs on the host. A drive letter
 * goes through TargetOf to a real directory; from there MountOf finds the mount, VolumeDevice the
 * block device, and WholeDiskDir the sysfs directory of the disk beneath it. VolumeDiskNumber
 * packs that disk's major and minor into one number, which DiskDirOfNumber unpacks again for the
 * queries by disk. A step that finds nothing yields nullopt, which most callers pass on unchanged.
 * No state is kept here between calls.
 */
#include "platform/drives.h"

#include <fcntl.h>
#include <linux/hdreg.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/paths.h"
#include "platform/sysfs_text.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

// Device 8:1 gives /sys/dev/block/8:1, which is a symlink; callers that need the device's own
// directory must canonicalize it.
fs::path SysDevBlock(dev_t dev) {
  return fs::path("/sys/dev/block") / (std::to_string(major(dev)) + ":" + std::to_string(minor(dev)));
}

struct MountEntry {
  std::string mount_point;
  std::string fs_type;
  std::string source;
};

// mountinfo escapes blanks and backslashes as octal.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A blank arrives as \040: the three digits are read in base 8, giving 32, and i skips them. A
    // backslash with fewer than three characters after it is copied as it is.
    if (s[i] == '\\' && i + 3 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 3), nullptr, 8)));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The mount that holds a host path: the longest mount point above it (the
// later of equal ones, which shadows the earlier).
std::optional<MountEntry> MountOf(const fs::path& path) {
  std::ifstream in("/proc/self/mountinfo");
  const std::string p = path.string();
  std::optional<MountEntry> best;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string id, parent, devno, root, mp, field;
    ls >> id >> parent >> devno >> root >> mp;
    // The number of optional fields after the mount options varies, so everything up to the lone
    // dash is skipped; type and source follow it.
    while (ls >> field && field != "-") {
    }
    MountEntry e;
    ls >> e.fs_type >> e.source;
    e.mount_point = Unescape(mp);
    // The slash test stops a mere name prefix from matching: a mount at /data holds /data/x but
    // not /data2/x, whose character at index 5 is '2'.
    const bool above = e.mount_point == "/" || p == e.mount_point ||
                       (p.rfind(e.mount_point, 0) == 0 && p.size() > e.mount_point.size() &&
                        p[e.mount_point.size()] == '/');
    if (above && (!best || e.mount_point.size() >= best->mount_point.size())) best = e;
  }
  return best;
}

std::optional<fs::path> TargetOf(char letter) {
  const fs::path t = DriveTarget(letter);
  if (t.empty()) return std::nullopt;
  std::error_code ec;
  // Links are resolved first because MountOf compares path text, and a link may lie on a different
  // mount than its target.
  fs::path real = fs::canonical(t, ec);
  if (ec || !fs::is_directory(real, ec)) return std::nullopt;
  return real;
}

// Encodes a whole disk's device number the way the kernel packs dev_t.
uint32_t DiskNumberOf(dev_t dev) { return (major(dev) << 20) | (minor(dev) & 0xFFFFF); }

// sysfs directory of the whole disk that holds a block device: partitions
// go to their parent, device-mapper and md volumes to their first slave.
std::optional<fs::path> WholeDiskDir(dev_t dev, int depth = 0) {
  std::error_code ec;
  fs::path node = fs::canonical(SysDevBlock(dev), ec);
  if (ec) return std::nullopt;
  // A partition's directory sits inside that of its disk, so the parent of sda1 is sda.
  if (fs::exists(node / "partition", ec)) node = node.parent_path();
  // Stacked volumes are followed one layer per call, at most four deep. Only the first slave with
  // a readable number counts, so a volume spread over several disks reports one of them. A missing
  // slaves folder just gives an empty loop, as the error goes to ec.
  if (depth < 4) {
    for (const auto& s : fs::directory_iterator(node / "slaves", ec)) {
      const std::string d = ReadSysfsText(s.path() / "dev");
      unsigned ma = 0, mi = 0;
      if (std::sscanf(d.c_str(), "%u:%u", &ma, &mi) == 2) return WholeDiskDir(makedev(ma, mi), depth + 1);
    }
  }
  return node;
}

// The block device under a volume, following the mount's source when the
// file system reports an anonymous device (btrfs).
std::optional<dev_t> VolumeDevice(const fs::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return std::nullopt;
  std::error_code ec;
  // Major 0 marks an anonymous device without a sysfs entry, which leaves only the mount source to
  // go by; tmpfs and network shares have no /dev/ source and end as nullopt.
  if (major(st.st_dev) != 0 && fs::exists(SysDevBlock(st.st_dev), ec)) return st.st_dev;
  const auto m = MountOf(target);
  if (!m || m->source.rfind("/dev/", 0) != 0) return std::nullopt;
  struct stat dst {};
  if (::stat(m->source.c_str(), &dst) != 0 || !S_ISBLK(dst.st_mode)) return std::nullopt;
  // st_rdev is the device the node stands for; st_dev would be the file system that holds the
  // node.
  return dst.st_rdev;
}

std::optional<fs::path> DiskDirOfNumber(uint32_t disk) {
  // Reverses DiskNumberOf: 8388624 splits into major 8 and minor 16. Numbers that belong to a
  // partition are refused below.
  const dev_t dev = makedev(disk >> 20, disk & 0xFFFFF);
  std::error_code ec;
  fs::path node = fs::canonical(SysDevBlock(dev), ec);
  if (ec || fs::exists(node / "partition", ec)) return std::nullopt;
  return node;
}

}  // namespace

uint32_t GetLogicalDrives() {
  uint32_t mask = 0;
  // Letters A and C set bits 0 and 2, giving 5.
  for (char c : DriveLetters())
    if (c >= 'A' && c <= 'Z') mask |= 1u << (c - 'A');
  return mask;
}

DriveType GetDriveType(char letter) {
  const auto target = TargetOf(letter);
  if (!target) return DriveType::kNoRootDir;
  // The host's own tree (Z:) is not a disk of the emulated machine; like a
  // share it holds files but no probe places data there.
  if (*target == "/") return DriveType::kRemote;
  const auto m = MountOf(*target);
  if (!m) return DriveType::kUnknown;
  const std::string& t = m->fs_type;
  if (t == "tmpfs" || t == "ramfs") return DriveType::kRamdisk;
  if (t == "iso9660" || t == "udf") return DriveType::kCdrom;
  if (t.rfind("nfs", 0) == 0 || t == "cifs" || t == "smb3" || t == "9p" || t == "fuse.sshfs" || t == "afs")
    return DriveType::kRemote;
  // Only sysfs can tell a removable disk; a volume with no block device to be found falls through
  // to kFixed.
  if (const auto dev = VolumeDevice(*target)) {
    if (const auto disk = WholeDiskDir(*dev); disk && ReadSysfsText(*disk / "removable") == "1")
      return DriveType::kRemovable;
  }
  return DriveType::kFixed;
}

namespace {

// The sysfs folder of the whole disk that holds a drive's volume.
std::optional<std::filesystem::path> VolumeDiskDir(char letter) {
  const auto target = TargetOf(letter);
  if (!target) return std::nullopt;
  const auto dev = VolumeDevice(*target);
  if (!dev) return std::nullopt;
  return WholeDiskDir(*dev);
}

}  // namespace

std::optional<uint32_t> VolumeDiskNumber(char letter) {
  const auto disk = VolumeDiskDir(letter);
  if (!disk) return std::nullopt;
  unsigned ma = 0, mi = 0;
  if (std::sscanf(ReadSysfsText(*disk / "dev").c_str(), "%u:%u", &ma, &mi) != 2) return std::nullopt;
  return DiskNumberOf(makedev(ma, mi));
}

std::optional<std::string> VolumeFileSystemName(char letter) {
  const auto target = TargetOf(letter);
  if (!target) return std::nullopt;
  const auto m = MountOf(*target);
  if (!m) return std::nullopt;
  return m->fs_type;
}

bool IsDataFileSystem(std::string_view name) {
  // Lengths are compared first because name need not end in a null, and because "ext" would
  // otherwise match "ext4" on its three characters.
  for (const char* accepted : {"NTFS", "ReFS", "ext4", "xfs", "btrfs", "f2fs"})
    if (name.size() == std::strlen(accepted) && strncasecmp(name.data(), accepted, name.size()) == 0) return true;
  return false;
}

std::optional<StorageBusType> VolumeBusType(char letter) {
  const auto disk = VolumeDiskDir(letter);
  if (!disk) return std::nullopt;
  const std::string path = disk->string();
  const std::string name = disk->filename().string();
  // The order matters: USB and SATA disks are also named sd*, so the path tests must come before
  // the name test that yields kScsi.
  if (path.find("/usb") != std::string::npos) return StorageBusType::kUsb;
  if (name.rfind("nvme", 0) == 0) return StorageBusType::kNvme;
  if (name.rfind("mmcblk", 0) == 0) return StorageBusType::kMmc;
  if (path.find("/virtio") != std::string::npos) return StorageBusType::kVirtual;
  if (path.find("/ata") != std::string::npos) return StorageBusType::kSata;
  if (name.rfind("sd", 0) == 0) return StorageBusType::kScsi;
  return StorageBusType::kUnknown;
}

std::optional<DiskFreeSpace> GetDiskFreeSpace(char letter) {
  const auto target = TargetOf(letter);
  if (!target) return std::nullopt;
  struct statvfs v {};
  if (::statvfs(target->c_str(), &v) != 0) return std::nullopt;
  DiskFreeSpace d;
  // Counts are in units of f_frsize and are widened before multiplying, so 1000 blocks of 4096
  // give 4096000 bytes. f_bavail leaves out blocks reserved for privileged users, so it can be
  // below f_bfree.
  d.free_to_caller = static_cast<uint64_t>(v.f_bavail) * v.f_frsize;
  d.free = static_cast<uint64_t>(v.f_bfree) * v.f_frsize;
  d.total = static_cast<uint64_t>(v.f_blocks) * v.f_frsize;
  return d;
}

std::optional<bool> DriveRootReadOnly(char letter) {
  const auto target = TargetOf(letter);
  if (!target) return std::nullopt;
  struct statvfs v {};
  if (::statvfs(target->c_str(), &v) != 0) return std::nullopt;
  return (v.f_flag & ST_RDONLY) != 0 || ::access(target->c_str(), W_OK) != 0;
}

bool PhysicalDriveExists(uint32_t disk) { return DiskDirOfNumber(disk).has_value(); }

std::optional<bool> DiskTrimEnabled(uint32_t disk) {
  const auto dir = DiskDirOfNumber(disk);
  if (!dir) return std::nullopt;
  const std::string v = ReadSysfsText(*dir / "queue" / "discard_max_bytes");
  // No text means the answer is unknown, which differs from a limit of 0, meaning the disk takes
  // no discards.
  if (v.empty()) return std::nullopt;
  return std::strtoull(v.c_str(), nullptr, 10) > 0;
}

std::optional<bool> DiskIncursSeekPenalty(uint32_t disk) {
  const auto dir = DiskDirOfNumber(disk);
  if (!dir) return std::nullopt;
  const std::string v = ReadSysfsText(*dir / "queue" / "rotational");
  if (v != "0" && v != "1") return std::nullopt;
  return v == "1";
}

std::optional<uint16_t> DiskNominalRotationRate(uint32_t disk) {
  const auto dir = DiskDirOfNumber(disk);
  if (!dir) return std::nullopt;
  // The sysfs directory name doubles as the node name under /dev. O_NONBLOCK keeps the open from
  // waiting on the device.
  const int fd = ::open(("/dev/" + dir->filename().string()).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // HDIO_GET_IDENTITY hands back the 512 bytes of IDENTIFY DEVICE.
  uint16_t words[256] = {};
  const int rc = ::ioctl(fd, HDIO_GET_IDENTITY, words);
  ::close(fd);
  if (rc != 0) return std::nullopt;
  return words[217];
}

}  // namespace platform
