// Probes of the processor, memory, operating system, locale, firmware and
// virtualisation state. Each answers at once or computes once per process;
// none raises: a failed probe gives -1, 0, empty text or its documented
// default ("Unknown", "DEFAULT_VALUE"). The pure rules beside them are what
// the probes apply to the platform's raw answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "env/machine_info.h"

namespace env {

int IsHypervisorPresent();  // tri-state, cached
int GetVtSupport();         // tri-state, cached: VMX (Intel) or SVM (AMD)
int IsVtEnabled();          // tri-state
// Writes "HyperVState" (when known) and "VtState" (when it can be told).
void RecordVirtualizationState();
std::string GetOsVersionString();  // "major.minor.build"; empty when unknown
std::string GetArchitectureName();  // "x86", "ARM", "IA64", "x64", "ARM64", "Unknown"
// Vendor code (0 unknown, 1 Intel, 2 AMD, 3 other); the brand replaces
// *brand only when the processor gives one.
int GetCpuBrandAndVendor(std::string* brand);
int GetPhysicalMemoryGb();
int GetCpuSpecialInstruction();  // cached: digits AVX, AVX2, AES, MOVBE
std::string GetBaseBoardVendor();
std::string GetLocaleText();  // "zh-CN"; "DEFAULT_VALUE" for a part that is unknown
const char* CpuVendorName(int code);

// Starts the one-time background probe (virtualisation values, graphics);
// later calls do nothing.
void StartMachineProbeThread();
void MachineProbeThread();

// Pure rules.
int VtEnabledFrom(int hypervisor, int vt_support, bool firmware_enabled);
// The "VtState" value to write, nullopt when it is not written.
std::optional<int> VtStateToRecord(int hypervisor, int vt_support, bool firmware_enabled);
std::string StripBaseBoardVendor(std::string text);
int MemoryGbFrom(std::optional<uint64_t> installed_kb, uint64_t total_bytes);
int SpecialInstructionFrom(uint32_t leaf1_ecx, uint32_t leaf7_ebx);
std::string ArchitectureNameFor(int code);
int VendorCodeFor(uint32_t max_leaf, const std::string& vendor_id);
std::string LocaleTextFrom(const std::optional<std::string>& language, const std::optional<std::string>& country);
std::string OsVersionTextFrom(uint32_t major, uint32_t minor, uint32_t build);

}  // namespace env
