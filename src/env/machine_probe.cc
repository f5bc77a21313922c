/*
 * Gathers facts about the processor, memory, system and graphics, and keeps them in one record per
 * process. Pure functions turn raw values into codes and text, while thin wrappers feed them from
 * the platform layer, so the rules can be tested without the hardware. FillMachineInfo builds the
 * record once and GetMachineInfo copies it under a mutex. A separate background task records the
 * virtualization state for other processes and starts the OpenGL fetch early; the fetch runs once,
 * whichever side asks first.
 */
#include "env/machine_probe.h"

#include <cstring>
#include <mutex>
#include <thread>

#include "common/background_tasks.h"
#include "common/logger.h"
#include "env/drive_probe.h"
#include "env/graphics_probe.h"
#include "env/handover_values.h"
#include "env/ximor_id.h"
#include "platform/machine_facts.h"
#include "platform/process.h"
#include "device_id/device_id.h"

namespace env {

// A present hypervisor settles the answer before the processor is asked. A hypervisor result of -1
// is not final and falls through to the processor and firmware checks.
int VtEnabledFrom(int hypervisor, int vt_support, bool firmware_enabled) {
  if (hypervisor == 1) return 1;
  if (vt_support == -1) return -1;
  return vt_support == 1 && firmware_enabled ? 1 : 0;
}

// Follows the same rules as VtEnabledFrom, but an unknown state becomes nullopt so that the caller
// writes nothing and an earlier value stays.
std::optional<int> VtStateToRecord(int hypervisor, int vt_support, bool firmware_enabled) {
  if (hypervisor == 1) return 1;
  if (vt_support == -1) return std::nullopt;
  return vt_support == 1 ? (firmware_enabled ? 1 : 0) : 0;
}

std::string StripBaseBoardVendor(std::string text) {
  for (const char* cut : {"\r", "\n", " ", "Manufacturer"}) {
    const size_t n = std::strlen(cut);
    // The search resumes at the erased position, so runs of the same text go too. "Manufacturer
    // \r\nAcme Inc.\r\n" becomes "AcmeInc.", losing inner blanks as well.
    for (size_t at = text.find(cut); at != std::string::npos; at = text.find(cut, at)) text.erase(at, n);
  }
  return text;
}

// Installed kilobytes shifted by 20 give gigabytes: 16,777,216 becomes 16. When that figure is
// absent or zero, the visible total is rounded up, since it can fall short of the installed size:
// 17,000,000,000 bytes is about 15.8 and also gives 16.
int MemoryGbFrom(std::optional<uint64_t> installed_kb, uint64_t total_bytes) {
  if (installed_kb && *installed_kb != 0) return static_cast<int>(*installed_kb >> 20);
  constexpr uint64_t kGib = uint64_t{1} << 30;
  return static_cast<int>((total_bytes + kGib - 1) / kGib);
}

// Packs four CPUID flags into decimal digits: AVX in the ones, AVX2 in the tens, AES in the
// hundreds and MOVBE in the thousands. A processor with all but MOVBE gives 111.
int SpecialInstructionFrom(uint32_t leaf1_ecx, uint32_t leaf7_ebx) {
  return 1 * ((leaf1_ecx >> 28) & 1) + 10 * ((leaf7_ebx >> 5) & 1) + 100 * ((leaf1_ecx >> 25) & 1) +
         1000 * ((leaf1_ecx >> 22) & 1);
}

// The codes are the Windows PROCESSOR_ARCHITECTURE values.
std::string ArchitectureNameFor(int code) {
  switch (code) {
    case 0: return "x86";
    case 5: return "ARM";
    case 6: return "IA64";
    case 9: return "x64";
    case 12: return "ARM64";
    default: return "Unknown";
  }
}

// The results are indexes into the names in CpuVendorName, so the two must change together.
int VendorCodeFor(uint32_t max_leaf, const std::string& vendor_id) {
  if (max_leaf < 1) return 0;
  if (vendor_id == "GenuineIntel") return 1;
  if (vendor_id == "AuthenticAMD") return 2;
  return 3;
}

std::string LocaleTextFrom(const std::optional<std::string>& language, const std::optional<std::string>& country) {
  return language.value_or("DEFAULT_VALUE") + "-" + country.value_or("DEFAULT_VALUE");
}

// Only the low 16 bits of the build count: 10, 0 and 0xF0005867 give "10.0.22631".
std::string OsVersionTextFrom(uint32_t major, uint32_t minor, uint32_t build) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build & 0xFFFF);
}

const char* CpuVendorName(int code) {
  static const char* const kNames[] = {"Unknown", "Intel", "AMD", "Other"};
  return code >= 0 && code <= 3 ? kNames[code] : kNames[0];
}

namespace {

std::string CpuVendorId(uint32_t* max_leaf) {
  const platform::CpuidRegs r = platform::Cpuid(0);
  *max_leaf = r.eax;
  char id[13] = {};
  // CPUID returns the text in the order EBX, EDX, ECX: "Genu", "ineI", "ntel". The thirteenth byte
  // stays zero and ends the string.
  std::memcpy(id, &r.ebx, 4);
  std::memcpy(id + 4, &r.edx, 4);
  std::memcpy(id + 8, &r.ecx, 4);
  return id;
}

}  // namespace

int IsHypervisorPresent() {
  static const int value = platform::HypervisorPresent();
  return value;
}

// Intel reports VMX in leaf 1 and AMD reports SVM in an extended leaf, so the vendor must be known
// first. Other vendors give -1.
int GetVtSupport() {
  static const int value = [] {
    uint32_t max_leaf = 0;
    const std::string vendor = CpuVendorId(&max_leaf);
    if (vendor == "GenuineIntel") return static_cast<int>((platform::Cpuid(1).ecx >> 5) & 1);
    if (vendor == "AuthenticAMD") return static_cast<int>((platform::Cpuid(0x80000001).ecx >> 2) & 1);
    return -1;
  }();
  return value;
}

int IsVtEnabled() {
  return VtEnabledFrom(IsHypervisorPresent(), GetVtSupport(), platform::VirtualizationFirmwareEnabled());
}

void RecordVirtualizationState() {
  const int hypervisor = IsHypervisorPresent();
  if (hypervisor != -1) WriteHandOverValue(kHyperVState, hypervisor);
  const int vt = GetVtSupport();
  // The firmware is asked only when the processor has support, because VtStateToRecord ignores the
  // flag otherwise.
  const bool firmware = vt == 1 && platform::VirtualizationFirmwareEnabled();
  if (const auto state = VtStateToRecord(hypervisor, vt, firmware)) WriteHandOverValue(kVtState, *state);
}

std::string GetOsVersionString() {
  const auto v = platform::GetOsVersion();
  return v ? OsVersionTextFrom(v->major, v->minor, v->build) : std::string();
}

std::string GetArchitectureName() { return ArchitectureNameFor(platform::NativeProcessorArchitecture()); }

int GetCpuBrandAndVendor(std::string* brand) {
  char text[49] = {};
  for (uint32_t i = 0; i < 3; ++i) {
    const platform::CpuidRegs r = platform::Cpuid(0x80000002 + i);
    std::memcpy(text + i * 16, &r.eax, 4);
    std::memcpy(text + i * 16 + 4, &r.ebx, 4);
    std::memcpy(text + i * 16 + 8, &r.ecx, 4);
    std::memcpy(text + i * 16 + 12, &r.edx, 4);
  }
  // Without the brand leaves the bytes read above mean nothing, so the text is dropped and the
  // caller's string stays as it was.
  if (platform::Cpuid(0x80000000).eax < 0x80000004) text[0] = 0;
  if (text[0] != 0) *brand = text;
  uint32_t max_leaf = 0;
  const std::string vendor = CpuVendorId(&max_leaf);
  return VendorCodeFor(max_leaf, vendor);
}

int GetPhysicalMemoryGb() {
  return MemoryGbFrom(platform::InstalledMemoryKb(), platform::TotalPhysicalMemoryBytes());
}

int GetCpuSpecialInstruction() {
  static const int value = SpecialInstructionFrom(platform::Cpuid(1).ecx, platform::Cpuid(7, 0).ebx);
  return value;
}

std::string GetBaseBoardVendor() { return StripBaseBoardVendor(platform::BaseBoardVendorText()); }

std::string GetLocaleText() {
  return LocaleTextFrom(platform::LocaleLanguageName(), platform::LocaleCountryName());
}

namespace {

std::mutex g_info_mu;  // guards g_info
MachineInfo g_info;

}  // namespace

void FillMachineInfo() {
  static std::once_flag filled;
  std::call_once(filled, [] {
    // The slow probes fill a local record and the lock is held only for the final move, so a
    // concurrent GetMachineInfo gets either the empty record or the complete one.
    MachineInfo info;
    info.architecture = GetArchitectureName();
    info.cpu_core_number = static_cast<int32_t>(std::thread::hardware_concurrency());
    info.locale = GetLocaleText();
    info.physical_memory = GetPhysicalMemoryGb();
    info.system_version = GetOsVersionString();
    info.max_disk_size = FindBestDataDrive().free_bytes;
    info.cpu_vendor = CpuVendorName(GetCpuBrandAndVendor(&info.cpu_model));
    // Must come before the wait, which returns only after a fetch has set done.
    FetchOpenglInfoOnce();
    const GraphicsInfo graphics = WaitGraphicsInfo();
    info.graphics_vendor = graphics.vendor_class;
    info.graphics_model = graphics.opengl_renderer;
    info.guid = device_id::GetDeviceId();
    std::lock_guard<std::mutex> lock(g_info_mu);
    g_info = std::move(info);
  });
}

MachineInfo GetMachineInfo() {
  std::lock_guard<std::mutex> lock(g_info_mu);
  return g_info;
}

void MachineProbeThread() {
  // A true result means the program is stopping, so the task ends before any probe.
  if (common::WaitUnlessStopping(500)) return;
  GetXimorId();
  if (!platform::IsWindows7()) RecordVirtualizationState();
  FetchOpenglInfoOnce();
}

void StartMachineProbeThread() {
  static std::once_flag started;
  std::call_once(started, [] { common::StartBackgroundTask("machine probe", MachineProbeThread); });
}

}  // namespace env
