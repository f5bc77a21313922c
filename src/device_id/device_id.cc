#include "device_id/device_id.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/hex.h"
#include "platform/paths.h"

namespace device_id {
namespace {

// Used when there is no adapter, or the chosen one has an address that is all zero or not 6 bytes
// long, so the adapter part is never empty.
constexpr char kFallbackAdapter[] = "1a2b3c4d5e6f";

std::string DiskText(const platform::DiskIdentity& d) { return d.model + d.serial + d.third; }

}  // namespace

int AdapterRank(const platform::NetAdapter& a) {
  if (!a.media_subtype) return 3;
  // The rfind call with position 0 tests for a leading "PCI" only.
  if (*a.media_subtype == 1) return a.pnp_instance_id.rfind("PCI", 0) == 0 ? 0 : 2;
  if (*a.media_subtype == 2) return 1;
  return 3;
}

std::string ChooseAdapterHex(const std::vector<platform::NetAdapter>& adapters) {
  const platform::NetAdapter* chosen = nullptr;
  for (const auto& a : adapters) {
    if (!chosen) {
      chosen = &a;
    } else if ((a.type == 6 || a.type == 23) && AdapterRank(a) < AdapterRank(*chosen)) {
      chosen = &a;
    }
  }
  if (!chosen || chosen->address_length != 6) return kFallbackAdapter;
  bool zero = true;
  for (uint8_t b : chosen->address) zero = zero && b == 0;
  if (zero) return kFallbackAdapter;
  return base::HexLower(chosen->address.data(), chosen->address.size());
}

Fingerprint MachineFingerprint() {
  Fingerprint fp;
  fp.adapter_hex = ChooseAdapterHex(platform::NetworkAdapters());
  fp.disk = platform::FirstDiskIdentity();
  char brand[49] = {};
  // Leaf 0x80000000 reports the highest extended leaf. The brand text needs the three up to
  // 0x80000004, each giving 16 bytes, so 48 are filled and the 49th stays the terminating zero.
  if (platform::Cpuid(0x80000000).eax >= 0x80000004) {
    for (uint32_t i = 0; i < 3; ++i) {
      const platform::CpuidRegs r = platform::Cpuid(0x80000002 + i);
      const uint32_t regs[4] = {r.eax, r.ebx, r.ecx, r.edx};
      std::memcpy(brand + i * 16, regs, 16);
    }
  }
  if (brand[0] != 0) fp.cpu_brand = std::string(brand);
  return fp;
}

std::string FormatProfile(const DeviceProfile& p) {
  std::string out = "[Profile]\r\n";
  out += "config1=" + p.id + "\r\n";
  out += "config2=" + p.adapter_hash + "\r\n";
  out += "config3=" + p.disk_hash + "\r\n";
  out += "config4=" + p.cpu_hash + "\r\n";
  out += "config5=" + std::to_string(p.flag) + "\r\n";
  return out;
}

// Never returns an empty optional: missing keys leave their fields at the defaults, and the caller
// judges the profile by the length of its identifier.
std::optional<DeviceProfile> ParseProfile(const std::string& text) {
  DeviceProfile p;
  std::istringstream in(text);
  std::string line;
  bool in_section = false;
  while (std::getline(in, line)) {
    // getline splits at the line feed only, so the carriage return is still attached.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      in_section = base::EqualsIgnoreCase(line, "[Profile]");
      continue;
    }
    const size_t eq = line.find('=');
    if (!in_section || eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    // Values are read into 33-character buffers: at most 32 characters.
    const std::string value = line.substr(eq + 1, 32);
    if (base::EqualsIgnoreCase(key, "config1")) p.id = value;
    else if (base::EqualsIgnoreCase(key, "config2")) p.adapter_hash = value;
    else if (base::EqualsIgnoreCase(key, "config3")) p.disk_hash = value;
    else if (base::EqualsIgnoreCase(key, "config4")) p.cpu_hash = value;
    else if (base::EqualsIgnoreCase(key, "config5")) p.flag = std::strtol(value.c_str(), nullptr, 10);
  }
  return p;
}

std::string ComputeDeviceId(const Fingerprint& fp, const std::string& profile_path) {
  const std::string adapter_hash = base::Md5Hex(fp.adapter_hex);
  const std::string disk_hash = fp.disk ? base::Md5Hex(DiskText(*fp.disk)) : std::string();
  const std::string cpu_hash = fp.cpu_brand ? base::Md5Hex(*fp.cpu_brand) : std::string();

  std::error_code ec;
  const std::filesystem::path path = platform::HostPathFromText(profile_path);
  std::filesystem::create_directories(path.parent_path(), ec);
  std::optional<DeviceProfile> stored;
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      stored = ParseProfile(ss.str());
    }
  }

  // A profile whose identifier is not 32 characters long is ignored (and
  // rewritten below).
  if (stored && stored->id.size() == 32) {
    const bool matches = base::EqualsIgnoreCase(stored->cpu_hash, cpu_hash) &&
                         (base::EqualsIgnoreCase(stored->adapter_hash, adapter_hash) ||
                          base::EqualsIgnoreCase(stored->disk_hash, disk_hash));
    const int c = !stored->adapter_hash.empty() + !stored->disk_hash.empty() + !stored->cpu_hash.empty();
    const int d = 1 + (fp.disk ? 1 : 0) + (fp.cpu_brand ? 1 : 0);
    const bool keep = stored->flag != 0 || !fp.cpu_brand ||
                      (!stored->adapter_hash.empty() && !stored->disk_hash.empty()) || d == 3 || d < c;
    if (matches && c >= d && keep) return stored->id;
  }
  // Every other case adds the processor brand to the input.

  std::string input = fp.adapter_hex;
  if (fp.disk) input += DiskText(*fp.disk);
  if (fp.cpu_brand) input += *fp.cpu_brand;
  const std::string id = base::Md5Hex(input);

  const std::string text = FormatProfile({id, adapter_hash, disk_hash, cpu_hash, 1});
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    std::filesystem::remove(path, ec);
    out.open(path, std::ios::binary | std::ios::trunc);
  }
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return id;
}

std::string ProfileFilePath() {
  const auto roaming = platform::GetKnownFolder(platform::KnownFolder::kRoamingAppData);
  const std::string folder =
      platform::JoinPath(platform::JoinPath(roaming.value_or("C:\\Program Files\\Appdata"), "Morvane"), "tollex");
  return platform::HostPathText(platform::HostPath(platform::JoinPath(folder, "GlobalMgr.db")));
}

std::string GetDeviceId() {
  // 0 not started, 1 being computed, 2 done.
  static std::atomic<int> state{0};
  static std::string id;  // written once by the first caller before state 2
  int expected = 0;
  // Exactly one caller moves the state from 0 to 1 and computes. The others wait for 2, and the
  // release store paired with their acquire load makes the finished text visible to them.
  if (state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    id = ComputeDeviceId(MachineFingerprint(), ProfileFilePath());
    state.store(2, std::memory_order_release);
    return id;
  }
  while (state.load(std::memory_order_acquire) != 2) std::this_thread::yield();
  return id;
}

}  // namespace device_id
