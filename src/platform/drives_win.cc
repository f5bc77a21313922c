// Volume and storage-device queries through the Windows calls themselves:
// GetLogicalDrives, GetDriveTypeW, GetVolumeInformationW,
// GetDiskFreeSpaceExW and the storage IOCTLs on \\.\X: and
// \\.\PhysicalDrive<n>.
#include <windows.h>
#include <ntddscsi.h>
#include <winioctl.h>
// Ours are platform::GetDriveType and platform::GetDiskFreeSpace.
#undef GetDriveType
#undef GetDiskFreeSpace

#include <cstring>

#include "base/ascii.h"
#include "platform/drives.h"
#include "platform/wide_text_win.h"

namespace platform {
namespace {

// The trailing backslash is required by the root-path calls this feeds; 'C' gives C:\.
std::wstring Root(char letter) { return std::wstring(1, static_cast<wchar_t>(letter)) + L":\\"; }

// Opened for queries only (no read or write access), which needs no rights.
HANDLE OpenDevice(const std::wstring& name, DWORD access = 0) {
  // Sharing both read and write lets the open succeed while others, such as the mounted file
  // system, use the device. The caller owns the handle and wraps it in Handle.
  return CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                     nullptr);
}

// No trailing backslash here: with one, the name would mean the root folder instead of the volume
// device.
HANDLE OpenVolume(char letter) { return OpenDevice(L"\\\\.\\" + std::wstring(1, static_cast<wchar_t>(letter)) + L":"); }

HANDLE OpenDisk(uint32_t disk, DWORD access = 0) {
  return OpenDevice(L"\\\\.\\PhysicalDrive" + std::to_wstring(disk), access);
}

// IOCTL_STORAGE_QUERY_PROPERTY for one standard property into out.
template <typename T>
bool QueryProperty(HANDLE h, STORAGE_PROPERTY_ID id, T* out, size_t size = sizeof(T)) {
  STORAGE_PROPERTY_QUERY q{};
  q.PropertyId = id;
  q.QueryType = PropertyStandardQuery;
  DWORD n = 0;
  // A successful call must also have returned at least the header (version and size). Callers pass
  // zeroed descriptors, so fields beyond what the driver filled in read as 0.
  return DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof(q), out, static_cast<DWORD>(size), &n,
                         nullptr) &&
         n >= sizeof(STORAGE_DESCRIPTOR_HEADER);
}

// Owns a device handle and closes it on every return path. Failure is tested against
// INVALID_HANDLE_VALUE, not null, because that is what CreateFileW returns.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (ok()) CloseHandle(h_);
  }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

}  // namespace

// The leading :: picks the system call; without it the function would call itself.
uint32_t GetLogicalDrives() { return ::GetLogicalDrives(); }

// The enum carries the numbers of the system call, so a cast is enough.
DriveType GetDriveType(char letter) { return static_cast<DriveType>(::GetDriveTypeW(Root(letter).c_str())); }

std::optional<uint32_t> VolumeDiskNumber(char letter) {
  Handle h(OpenVolume(letter));
  if (!h.ok()) return std::nullopt;
  STORAGE_DEVICE_NUMBER number{};
  DWORD n = 0;
  if (!DeviceIoControl(h.get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof(number), &n, nullptr))
    return std::nullopt;
  return number.DeviceNumber;
}

std::optional<std::string> VolumeFileSystemName(char letter) {
  wchar_t fs[MAX_PATH + 1];
  if (!GetVolumeInformationW(Root(letter).c_str(), nullptr, 0, nullptr, nullptr, nullptr, fs, MAX_PATH + 1))
    return std::nullopt;
  return Narrow(fs);
}

bool IsDataFileSystem(std::string_view name) {
  return base::EqualsIgnoreCase(name, "NTFS") || base::EqualsIgnoreCase(name, "ReFS");
}

std::optional<StorageBusType> VolumeBusType(char letter) {
  const auto disk = VolumeDiskNumber(letter);
  if (!disk) return std::nullopt;
  // The bus is a property of the disk, so the volume is first turned into a disk number and that
  // disk is opened.
  Handle h(OpenDisk(*disk));
  if (!h.ok()) return std::nullopt;
  // The descriptor is followed by data of variable length, so a larger buffer is passed with its
  // full size; alignas makes it fit to be read as the structure.
  alignas(8) unsigned char buf[1024] = {};
  auto* desc = reinterpret_cast<STORAGE_DEVICE_DESCRIPTOR*>(buf);
  if (!QueryProperty(h.get(), StorageDeviceProperty, desc, sizeof(buf))) return std::nullopt;
  // A bus type without a name in the enum keeps its raw number.
  return static_cast<StorageBusType>(desc->BusType);
}

std::optional<DiskFreeSpace> GetDiskFreeSpace(char letter) {
  ULARGE_INTEGER caller, total, free;
  if (!GetDiskFreeSpaceExW(Root(letter).c_str(), &caller, &total, &free)) return std::nullopt;
  // The initializer order must match the fields of DiskFreeSpace: caller, total, free.
  return DiskFreeSpace{caller.QuadPart, total.QuadPart, free.QuadPart};
}

std::optional<bool> DriveRootReadOnly(char letter) {
  const DWORD attrs = GetFileAttributesW(Root(letter).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  DWORD flags = 0;
  // A read-only volume need not show in the root folder's attributes, so its flag is asked first.
  // If that query fails, the attribute alone decides.
  if (GetVolumeInformationW(Root(letter).c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
      (flags & FILE_READ_ONLY_VOLUME))
    return true;
  return (attrs & FILE_ATTRIBUTE_READONLY) != 0;
}

bool PhysicalDriveExists(uint32_t disk) {
  Handle h(OpenDisk(disk));
  // Any failure to open counts as absent, whatever the error.
  return h.ok();
}

std::optional<bool> DiskTrimEnabled(uint32_t disk) {
  Handle h(OpenDisk(disk));
  if (!h.ok()) return std::nullopt;
  DEVICE_TRIM_DESCRIPTOR trim{};
  if (!QueryProperty(h.get(), StorageDeviceTrimProperty, &trim)) return std::nullopt;
  // False means the disk answered no; a failed open or query has already returned nullopt.
  return trim.TrimEnabled != FALSE;
}

std::optional<bool> DiskIncursSeekPenalty(uint32_t disk) {
  Handle h(OpenDisk(disk));
  if (!h.ok()) return std::nullopt;
  DEVICE_SEEK_PENALTY_DESCRIPTOR seek{};
  if (!QueryProperty(h.get(), StorageDeviceSeekPenaltyProperty, &seek)) return std::nullopt;
  return seek.IncursSeekPenalty != FALSE;
}

// ATA pass-through of IDENTIFY DEVICE (0xEC); needs read and write access
// to the disk, so administrators only.
std::optional<uint16_t> DiskNominalRotationRate(uint32_t disk) {
  Handle h(OpenDisk(disk, GENERIC_READ | GENERIC_WRITE));
  if (!h.ok()) return std::nullopt;
  struct {
    ATA_PASS_THROUGH_EX header;
    uint16_t data[256];
  } req{};
  // Length covers the header alone; the data that follows it is described by DataTransferLength.
  req.header.Length = sizeof(req.header);
  req.header.AtaFlags = ATA_FLAGS_DATA_IN;
  req.header.DataTransferLength = sizeof(req.data);
  req.header.TimeOutValue = 5;
  // The offset counts from the start of the request, since header and data share one buffer that
  // serves as both input and output.
  req.header.DataBufferOffset = offsetof(decltype(req), data);
  // Element 6 of the task file is the command register.
  req.header.CurrentTaskFile[6] = 0xEC;
  DWORD n = 0;
  if (!DeviceIoControl(h.get(), IOCTL_ATA_PASS_THROUGH, &req, sizeof(req), &req, sizeof(req), &n, nullptr))
    return std::nullopt;
  // The 512 bytes are viewed as 256 words, so word 217 is bytes 434 and 435 of the data.
  return req.data[217];
}

}  // namespace platform
