// Machine facts from the Windows calls that give them: cpuid, the
// processor-feature flags, the memory and locale calls, RtlGetVersion (which,
// unlike GetVersionEx, is not shimmed), GetAdaptersInfo with the network
// class key, and the storage property query of the first disk.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <winioctl.h>

#include <bit>
#include <cpuid.h>

#include "platform/machine_facts.h"
#include "platform/registry.h"
#include "platform/wide_text_win.h"

namespace platform {
namespace {

std::optional<std::string> LocaleText(LCTYPE what) {
  wchar_t buf[LOCALE_NAME_MAX_LENGTH];
  const int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, what, buf, LOCALE_NAME_MAX_LENGTH);
  // The count includes the terminator: "en" gives 3, an empty value 1 and a failure 0.
  if (n <= 1) return std::nullopt;
  return Narrow(std::wstring_view(buf, static_cast<size_t>(n - 1)));
}

// Text at an offset into a storage descriptor; offset 0 means none.
std::string DescriptorText(const unsigned char* base, size_t size, DWORD offset) {
  // The offset comes from the device's answer, so it is checked against the size, and strnlen
  // stops at the end of the data if no terminator is there.
  if (offset == 0 || offset >= size) return {};
  std::string s(reinterpret_cast<const char*>(base + offset), strnlen(reinterpret_cast<const char*>(base + offset), size - offset));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return s;
}

}  // namespace

CpuidRegs Cpuid(uint32_t leaf, uint32_t subleaf) {
  CpuidRegs r;
  if (!__get_cpuid_count(leaf, subleaf, &r.eax, &r.ebx, &r.ecx, &r.edx)) return CpuidRegs{};
  return r;
}

int HypervisorPresent() {
  unsigned a, b, c, d;
  // Fails when the processor does not offer leaf 1; otherwise bit 31 of ECX is the hypervisor bit.
  if (!__get_cpuid(1, &a, &b, &c, &d)) return -1;
  return (c >> 31) & 1 ? 1 : 0;
}

bool VirtualizationFirmwareEnabled() { return IsProcessorFeaturePresent(21 /* PF_VIRT_FIRMWARE_ENABLED */); }

bool SecondLevelAddressTranslation() {
  return IsProcessorFeaturePresent(20 /* PF_SECOND_LEVEL_ADDRESS_TRANSLATION */);
}

// Windows keeps the SMBIOS base-board maker in the BIOS description key.
std::string BaseBoardVendorText() {
  RegValue v;
  // QueryValue returns 0 on success; any other result becomes empty text.
  if (reg::QueryValue(Hive::kLocalMachine, "HARDWARE\\DESCRIPTION\\System\\BIOS", "BaseBoardManufacturer", &v) != 0)
    return {};
  return v.AsString();
}

std::optional<uint64_t> InstalledMemoryKb() {
  ULONGLONG kb = 0;
  if (!GetPhysicallyInstalledSystemMemory(&kb)) return std::nullopt;
  return kb;
}

uint64_t TotalPhysicalMemoryBytes() {
  MEMORYSTATUSEX m{};
  // The call fails unless dwLength holds the structure's size beforehand.
  m.dwLength = sizeof(m);
  return GlobalMemoryStatusEx(&m) ? m.ullTotalPhys : 0;
}

uint32_t ProcessorsAvailable() {
  DWORD_PTR process = 0, system = 0;
  // A failed call or an empty mask gives 1, which keeps the promise of at least one processor.
  // Otherwise the set bits are counted: a mask of 0x0F gives 4.
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
  return static_cast<uint32_t>(std::popcount(static_cast<uint64_t>(process)));
}

int NativeProcessorArchitecture() {
  SYSTEM_INFO info{};
  // Unlike GetSystemInfo, this reports the real processor even to a 32-bit process on 64-bit
  // Windows.
  GetNativeSystemInfo(&info);
  return info.wProcessorArchitecture;
}

std::optional<OsVersion> GetOsVersion() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  // ntdll is loaded in every process, so its handle is only looked up and must not be freed.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto fn = ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                  : nullptr;
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof(v);
  // RtlGetVersion returns an NTSTATUS, where 0 is success.
  if (!fn || fn(&v) != 0) return std::nullopt;
  return OsVersion{v.dwMajorVersion, v.dwMinorVersion, v.dwBuildNumber};
}

bool IsWindows7() {
  const auto v = GetOsVersion();
  // A version that cannot be read counts as not Windows 7.
  return v && v->major == 6 && v->minor == 1;
}

std::optional<std::string> LocaleLanguageName() { return LocaleText(LOCALE_SISO639LANGNAME); }
std::optional<std::string> LocaleCountryName() { return LocaleText(LOCALE_SISO3166CTRYNAME); }

std::vector<NetAdapter> NetworkAdapters() {
  std::vector<NetAdapter> out;
  ULONG size = 0;
  // The first call only asks for the size, and ERROR_BUFFER_OVERFLOW is its expected answer. Any
  // other result, such as having no adapters, gives an empty list.
  if (GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0) return out;
  std::vector<unsigned char> buf(size);
  auto* list = reinterpret_cast<IP_ADAPTER_INFO*>(buf.data());
  // The entries are linked inside buf, which must outlive the loop. If the list outgrew the buffer
  // between the two calls, this one fails and the result is empty.
  if (GetAdaptersInfo(list, &size) != NO_ERROR) return out;
  for (IP_ADAPTER_INFO* a = list; a; a = a->Next) {
    if (a->Type == MIB_IF_TYPE_LOOPBACK) continue;
    NetAdapter n;
    n.name = a->AdapterName;
    n.type = a->Type;
    // The Windows structure has room for 8 address bytes but NetAdapter keeps 6, so the length is
    // capped before copying.
    n.address_length = std::min<uint32_t>(a->AddressLength, 6);
    for (uint32_t i = 0; i < n.address_length; ++i) n.address[i] = a->Address[i];
    // AdapterName is the adapter's GUID in braces, which is also the name of its subkey under the
    // network class.
    const std::string key = std::string("SYSTEM\\CurrentControlSet\\Control\\Network\\"
                                        "{4D36E972-E325-11CE-BFC1-08002BE10318}\\") +
                            a->AdapterName + "\\Connection";
    RegValue v;
    // Only a four-byte value is read as a number; otherwise media_subtype stays nullopt.
    if (reg::QueryValue(Hive::kLocalMachine, key, "MediaSubType", &v) == 0 && v.data.size() == 4)
      n.media_subtype = v.AsDword();
    if (reg::QueryValue(Hive::kLocalMachine, key, "PnpInstanceID", &v) == 0) n.pnp_instance_id = v.AsString();
    out.push_back(std::move(n));
  }
  return out;
}

// StorageDeviceProperty of \\.\PhysicalDrive0: product id, serial number and
// product revision.
std::optional<DiskIdentity> FirstDiskIdentity() {
  // Access 0 is enough for a property query and needs no administrator rights, which opening the
  // drive for reading would.
  HANDLE h = CreateFileW(L"\\\\.\\PhysicalDrive0", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  STORAGE_PROPERTY_QUERY q{};
  q.PropertyId = StorageDeviceProperty;
  q.QueryType = PropertyStandardQuery;
  // Aligned because the start is read as a STORAGE_DEVICE_DESCRIPTOR; the texts follow it in the
  // same buffer, at the offsets it gives.
  alignas(8) unsigned char buf[4096] = {};
  DWORD n = 0;
  const bool ok = DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof(q), buf, sizeof(buf), &n, nullptr);
  CloseHandle(h);
  if (!ok || n < sizeof(STORAGE_DEVICE_DESCRIPTOR)) return std::nullopt;
  const auto* d = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(buf);
  // The texts are bounded by n, the bytes actually returned, and not by the buffer's size.
  DiskIdentity id{DescriptorText(buf, n, d->ProductIdOffset), DescriptorText(buf, n, d->SerialNumberOffset),
                  DescriptorText(buf, n, d->ProductRevisionOffset)};
  // One of model and serial is enough; a revision alone identifies nothing.
  if (id.model.empty() && id.serial.empty()) return std::nullopt;
  return id;
}

}  // namespace platform
