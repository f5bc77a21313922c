// Which fixed drives lie on which physical disk, which disks are solid-state
// (and which SSD letter has the most room), and which drive is the best place
// for bulk data. The decisions are pure code over a DriveSource, so they are
// checked against tables of fake drives; MachineDrives() answers from the
// platform layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace env {

// The machine's answers to the drive and disk queries. nullopt (or false)
// stands for a query that failed or a device that could not be opened.
class DriveSource {
 public:
  virtual ~DriveSource() = default;
  virtual uint32_t LogicalDrives() = 0;  // bit n: letter 'A' + n
  virtual bool IsFixed(char letter) = 0;
  virtual std::optional<uint32_t> DiskNumber(char letter) = 0;
  virtual bool CanOpenDisk(uint32_t disk) = 0;
  virtual std::optional<bool> TrimEnabled(uint32_t disk) = 0;
  virtual std::optional<bool> IncursSeekPenalty(uint32_t disk) = 0;
  virtual std::optional<uint16_t> RotationRate(uint32_t disk) = 0;
  virtual std::optional<uint64_t> FreeBytesToCaller(char letter) = 0;
  virtual std::optional<std::string> FileSystem(char letter) = 0;
  virtual bool IsAcceptedFileSystem(const std::string& name) = 0;
  virtual bool IsUsb(char letter) = 0;  // the volume's disk hangs on USB
  virtual bool IsWritable(char letter) = 0;
};

// The real machine through the platform layer (one instance per process).
DriveSource& MachineDrives();

struct SsdResult {
  char letter = 0;       // 0 when there is no SSD
  uint64_t free_gib = 0;  // free space in whole GiB
};

struct DataDriveResult {
  uint64_t free_bytes = 0;
  char letter = 'C';
};

// Physical disk number -> its fixed drive letters, disks in the order first
// met while walking the letters; plus the letters found on SSDs.
class FixedDriveMap {
 public:
  explicit FixedDriveMap(DriveSource& source = MachineDrives());

  const std::vector<std::pair<uint32_t, std::string>>& disks() const { return disks_; }
  const std::string& ssd_letters() const { return ssd_letters_; }

  // Tests every disk: an SSD unless a trim query says "no trim", the seek
  // penalty query says "rotating" or the ATA rotation rate is 2 or more; a
  // disk whose queries all fail counts as an SSD. Appends the letters of
  // SSDs to ssd_letters() and returns the SSD letter with the most free GiB
  // (the earlier letter of a disk and the earlier disk on ties).
  SsdResult FindSsdDrives();

 private:
  DriveSource& source_;
  std::vector<std::pair<uint32_t, std::string>> disks_;
  std::string ssd_letters_;
};

// The fixed drive C..Z with the most free space on an accepted file system,
// not on USB, writable; the later letter wins ties. "C" with 0 bytes when no
// drive qualifies.
DataDriveResult FindBestDataDrive(DriveSource& source = MachineDrives());

// Whether a file can be written to the drive's root: the root exists and is
// not read-only, and a small file can be created, written and deleted.
bool IsDriveWritable(char letter);

}  // namespace env
