// Processor, memory, firmware, operating-system, locale and network facts of
// the machine, in the shape the Windows queries give them (cpuid, the
// processor-feature flags, installed memory, the native architecture code,
// the user's locale names, the adapter list with its network-class registry
// facts). Each call answers from the Linux source of the same fact.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct CpuidRegs {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};
// The cpuid instruction for a leaf and sub-leaf (zeros on a processor
// without cpuid).
CpuidRegs Cpuid(uint32_t leaf, uint32_t subleaf = 0);

// Whether the machine runs under a hypervisor: 1 yes, 0 no, -1 cannot tell.
// Answers from /sys/hypervisor and the cpuid hypervisor bit.
int HypervisorPresent();
// IsProcessorFeaturePresent(PF_VIRT_FIRMWARE_ENABLED): VMX or SVM usable,
// i.e. not switched off by the firmware (the kernel's "vmx"/"svm" flags).
bool VirtualizationFirmwareEnabled();
// IsProcessorFeaturePresent(PF_SECOND_LEVEL_ADDRESS_TRANSLATION): extended
// or nested page tables (the kernel's "ept"/"npt" flags).
bool SecondLevelAddressTranslation();

// Base-board maker as the firmware tables name it (raw text); empty when the
// firmware says nothing.
std::string BaseBoardVendorText();

// GetPhysicallyInstalledSystemMemory in kilobytes; nullopt when unknown.
std::optional<uint64_t> InstalledMemoryKb();
// GlobalMemoryStatusEx ullTotalPhys: memory visible to the system, in bytes.
uint64_t TotalPhysicalMemoryBytes();

// Processors this process may run on (the bits set in the process's
// affinity mask, GetProcessAffinityMask); at least 1.
uint32_t ProcessorsAvailable();

// wProcessorArchitecture of GetNativeSystemInfo: 0 x86, 5 ARM, 6 IA64,
// 9 x64, 12 ARM64, 0xFFFF unknown.
int NativeProcessorArchitecture();

struct OsVersion {
  uint32_t major = 0, minor = 0, build = 0;
};
// The running kernel's version numbers (uname release); nullopt when they
// cannot be read.
std::optional<OsVersion> GetOsVersion();
// Whether the machine is Windows 7 (6.1), where the product leaves the
// virtualisation values alone. The emulated machine never is.
bool IsWindows7();

// The user's locale: ISO 639 language and ISO 3166 country names
// (LOCALE_SISO639LANGNAME / LOCALE_SISO3166CTRYNAME); nullopt when the
// locale does not name one (for example the "C" locale).
std::optional<std::string> LocaleLanguageName();
std::optional<std::string> LocaleCountryName();

// One network adapter as GetAdaptersInfo lists it, with the values the
// network-class registry key keeps for it.
struct NetAdapter {
  std::string name;
  uint32_t type = 0;                   // MIB_IF_TYPE_*: 6 Ethernet, 23 PPP, 71 wireless, 1 other
  std::array<uint8_t, 6> address{};    // hardware address
  uint32_t address_length = 0;
  std::optional<uint32_t> media_subtype;  // "MediaSubType": 1 wired, 2 wireless
  std::string pnp_instance_id;         // "PnpInstanceID": "PCI\...", "USB\...", "ROOT\..."
};
// Adapters in interface order, loopback excluded.
std::vector<NetAdapter> NetworkAdapters();

// Identity texts of the first physical disk (model, serial number and a
// third text such as the firmware revision), from the first of four queries
// that answers; nullopt when none does.
struct DiskIdentity {
  std::string model, serial, third;
};
std::optional<DiskIdentity> FirstDiskIdentity();

}  // namespace platform
