/*
 * Answers each machine fact from a Linux source: the cpuid instruction, /proc/cpuinfo, sysfs, a
 * few system calls and the locale variables. Results are put into the codes and spellings Windows
 * uses, such as architecture numbers, adapter types and device instance ids. Nothing is cached, so
 * every call reads its source again and the calls need no particular order. A fact that cannot be
 * read comes back as the empty, zero, unknown or nullopt value of its function.
 */
#include "platform/machine_facts.h"

#include <cpuid.h>
#include <fcntl.h>
#include <sched.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <system_error>
#include <thread>

#include "base/ascii.h"
#include "platform/sysfs_text.h"

namespace platform {
namespace fs = std::filesystem;

CpuidRegs Cpuid(uint32_t leaf, uint32_t subleaf) {
  CpuidRegs r;
  // __get_cpuid_count checks the leaf against the highest leaf of its range.
  if (!__get_cpuid_count(leaf, subleaf, &r.eax, &r.ebx, &r.ecx, &r.edx)) return CpuidRegs{};
  return r;
}

// The sysfs node is asked first, so a hypervisor that announces itself there counts whatever cpuid
// says. Otherwise bit 31 of ECX in leaf 1 decides, and -1 is left for a processor that lacks that
// leaf.
int HypervisorPresent() {
  if (!ReadSysfsText("/sys/hypervisor/type").empty()) return 1;
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return -1;
  return (c >> 31) & 1 ? 1 : 0;
}

// Whether one of the words is among the processor's flags in /proc/cpuinfo
// ("flags" and, on newer kernels, "vmx flags" of the first processor).
static bool CpuinfoFlag(std::initializer_list<const char*> names) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  bool seen_flags = false;
  while (std::getline(in, line)) {
    const bool flags = line.rfind("flags", 0) == 0;
    if (!flags && line.rfind("vmx flags", 0) != 0) {
      // A blank line ends a processor's block, but it stops the search only after a flags line was
      // seen. Reading on to that line lets "vmx flags", which follows "flags", be searched too.
      if (seen_flags && line.empty()) return false;  // end of the first processor
      continue;
    }
    seen_flags = true;
    // Words are compared whole, so "ept" is not found inside "ept_ad".
    std::istringstream words(line.substr(line.find(':') + 1));
    std::string w;
    while (words >> w)
      for (const char* name : names)
        if (w == name) return true;
  }
  return false;
}

bool VirtualizationFirmwareEnabled() { return CpuinfoFlag({"vmx", "svm"}); }

bool SecondLevelAddressTranslation() { return CpuinfoFlag({"ept", "npt"}); }

// The text is copied as it stands, with the line end sysfs adds. A failed open leaves the stream
// in a failed state, which gives the empty string.
std::string BaseBoardVendorText() {
  std::ifstream in("/sys/class/dmi/id/board_vendor");
  std::stringstream ss;
  ss << in.rdbuf();
  return in ? ss.str() : std::string();
}

std::optional<uint64_t> InstalledMemoryKb() {
  // Memory blocks the kernel knows, online or not: the installed memory,
  // including what the firmware and kernel keep for themselves.
  const fs::path dir = "/sys/devices/system/memory";
  const std::string size_text = ReadSysfsText(dir / "block_size_bytes");
  if (size_text.empty()) return std::nullopt;
  // The kernel writes this size in hexadecimal without a 0x prefix. "8000000" is 134217728 bytes
  // (128 MiB), so 128 blocks give 16777216 KB, or 16 GiB.
  const uint64_t block = std::strtoull(size_text.c_str(), nullptr, 16);
  uint64_t blocks = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string n = e.path().filename().string();
    // Only memory0, memory1 and so on are blocks; the digit test leaves out the folder's other
    // entries.
    if (n.rfind("memory", 0) == 0 && n.size() > 6 && std::isdigit(static_cast<unsigned char>(n[6])))
      ++blocks;
  }
  if (ec || block == 0 || blocks == 0) return std::nullopt;
  return block * blocks / 1024;
}

uint64_t TotalPhysicalMemoryBytes() {
  struct sysinfo si {};
  if (sysinfo(&si) != 0) return 0;
  // totalram counts units of mem_unit bytes. It is widened first so that the product cannot
  // overflow where unsigned long has 32 bits.
  return static_cast<uint64_t>(si.totalram) * si.mem_unit;
}

uint32_t ProcessorsAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The call fails when the kernel's mask is larger than cpu_set_t; the count then comes from the
  // thread library, which may answer 0 and is raised to 1.
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<uint32_t>(CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

int NativeProcessorArchitecture() {
  struct utsname u {};
  if (uname(&u) != 0) return 0xFFFF;
  const std::string m = u.machine;
  if (m == "x86_64") return 9;
  // The exact "arm64" must be tested before the "arm" prefix below, or it would be reported as
  // 32-bit ARM. That prefix is for names like "armv7l".
  if (m == "aarch64" || m == "arm64") return 12;
  if (m == "ia64") return 6;
  if (m.rfind("arm", 0) == 0) return 5;
  // Matches i386 to i686: four characters, starting with 'i' and ending in "86".
  if (m.size() == 4 && m[0] == 'i' && m.substr(2) == "86") return 0;
  return 0xFFFF;
}

std::optional<OsVersion> GetOsVersion() {
  struct utsname u {};
  if (uname(&u) != 0) return std::nullopt;
  // "6.1.0-18-amd64": the three leading numbers.
  OsVersion v;
  uint32_t* parts[3] = {&v.major, &v.minor, &v.build};
  const char* p = u.release;
  // "6.1.0-18-amd64" gives 6, 1, 0 and stops at the dash. "6.1" leaves build at 0, but a dot with
  // no digit after it is an error before the third number.
  for (int i = 0; i < 3; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) {
      if (i < 2) return std::nullopt;
      break;
    }
    char* end = nullptr;
    *parts[i] = static_cast<uint32_t>(std::strtoul(p, &end, 10));
    p = end;
    if (*p != '.') break;
    ++p;
  }
  return v;
}

bool IsWindows7() { return false; }

namespace {

// The locale name of the user's messages: LC_ALL, else LC_MESSAGES, else
// LANG (the order the C library uses), e.g. "zh_CN.UTF-8".
std::string UserLocaleName() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    // A variable set to the empty string counts as unset, so the next one is tried.
    const char* v = std::getenv(var);
    if (v && *v) return v;
  }
  return {};
}

bool AllOf(std::string_view s, int (*pred)(int)) {
  // The character functions are undefined for negative values, hence the cast to unsigned char.
  // Empty text never passes.
  return !s.empty() && std::all_of(s.begin(), s.end(), [pred](char c) { return pred(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

std::optional<std::string> LocaleLanguageName() {
  std::string name = UserLocaleName();
  // "zh_CN.UTF-8" is cut to "zh". "C" is too short and "POSIX" too long, so neither names a
  // language.
  name = name.substr(0, name.find_first_of("_.@"));
  if (name.size() < 2 || name.size() > 3 || !AllOf(name, islower)) return std::nullopt;
  return name;
}

std::optional<std::string> LocaleCountryName() {
  std::string name = UserLocaleName();
  const size_t us = name.find('_');
  if (us == std::string::npos) return std::nullopt;
  name = name.substr(us + 1);
  name = name.substr(0, name.find_first_of(".@"));
  // Two capitals or three digits: "zh_CN.UTF-8" gives "CN" and "es_419" gives "419".
  if ((name.size() == 2 && AllOf(name, isupper)) || (name.size() == 3 && AllOf(name, isdigit))) return name;
  return std::nullopt;
}

namespace {

// The bus the device of a sysfs node hangs on, in the spelling of a Windows
// device instance id.
std::string PnpInstanceId(const fs::path& device_link) {
  std::error_code ec;
  const fs::path real = fs::canonical(device_link, ec);
  if (ec) return "ROOT\\NET";
  const std::string s = real.string();
  // USB has to be tested before PCI, because the path of a USB device usually runs through its PCI
  // host controller and contains both.
  if (s.find("/usb") != std::string::npos) return "USB\\" + real.filename().string();
  if (s.find("/pci") != std::string::npos) return "PCI\\" + real.filename().string();
  return "ROOT\\" + real.filename().string();
}

bool ParseMac(const std::string& text, std::array<uint8_t, 6>* out) {
  unsigned v[6];
  // Fewer than six parts leave *out untouched, and the caller then keeps address_length at 0.
  if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return false;
  for (int i = 0; i < 6; ++i) (*out)[i] = static_cast<uint8_t>(v[i]);
  return true;
}

}  // namespace

std::vector<NetAdapter> NetworkAdapters() {
  std::vector<std::pair<int, NetAdapter>> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/sys/class/net", ec)) {
    const fs::path dir = e.path();
    const int arp_type = std::atoi(ReadSysfsText(dir / "type").c_str());
    if (arp_type == 772) continue;  // loopback: GetAdaptersInfo leaves it out
    NetAdapter a;
    a.name = dir.filename().string();
    // Wi-Fi interfaces report the same ARP type 1 as wired Ethernet, so these sysfs entries are
    // what tells 71 from 6.
    const bool wireless = fs::exists(dir / "wireless", ec) || fs::exists(dir / "phy80211", ec);
    const bool has_device = fs::exists(dir / "device", ec);
    if (arp_type == 1) a.type = wireless ? 71 : 6;
    else if (arp_type == 512) a.type = 23;
    else a.type = 1;
    if (ParseMac(ReadSysfsText(dir / "address"), &a.address)) a.address_length = 6;
    if (has_device) {
      // The network class key has entries only for adapters with hardware.
      a.media_subtype = wireless ? 2u : 1u;
      a.pnp_instance_id = PnpInstanceId(dir / "device");
    }
    found.emplace_back(std::atoi(ReadSysfsText(dir / "ifindex").c_str()), std::move(a));
  }
  // Directory order is arbitrary, so the kernel's interface index sets the order; equal indexes
  // stay as found.
  std::stable_sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<NetAdapter> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

namespace {

// Whole disks with hardware behind them, by name: the physical drives.
std::vector<std::string> PhysicalDiskNames() {
  std::vector<std::string> names;
  std::error_code ec;
  // Loop and RAM disks have no "device" entry and drop out here.
  for (const auto& e : fs::directory_iterator("/sys/block", ec))
    if (fs::exists(e.path() / "device", ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ATA IDENTIFY strings are space-padded.
std::string AtaString(const unsigned char* p, size_t n) {
  // The identify fields need not end in a null byte, so the length is bounded by the field size.
  const std::string_view s(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n));
  return std::string(base::Trim(s, " "));
}

std::optional<DiskIdentity> AtaIdentify(const std::string& disk) {
  // O_NONBLOCK keeps the open from waiting for a medium. Raw disks usually need extra rights, and
  // a refused open just moves the caller on to sysfs.
  const int fd = ::open(("/dev/" + disk).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct hd_driveid id {};
  const int rc = ::ioctl(fd, HDIO_GET_IDENTITY, &id);
  ::close(fd);
  if (rc != 0) return std::nullopt;
  DiskIdentity d{AtaString(id.model, sizeof id.model), AtaString(id.serial_no, sizeof id.serial_no),
                 AtaString(id.fw_rev, sizeof id.fw_rev)};
  if (d.serial.empty() && d.model.empty()) return std::nullopt;
  return d;
}

std::optional<DiskIdentity> FromSysfs(const fs::path& block, const char* model, const char* serial,
                                      const char* third) {
  DiskIdentity d{ReadSysfsText(block / model), ReadSysfsText(block / serial), ReadSysfsText(block / third)};
  // The serial is required here, unlike in AtaIdentify, so that a layout without it falls through
  // to the next one.
  if (d.serial.empty()) return std::nullopt;
  return d;
}

}  // namespace

// Only the first disk by name is asked; if all four queries fail on it, the other disks are not
// tried.
std::optional<DiskIdentity> FirstDiskIdentity() {
  const auto disks = PhysicalDiskNames();
  if (disks.empty()) return std::nullopt;
  const fs::path block = fs::path("/sys/block") / disks.front();
  if (auto d = AtaIdentify(disks.front())) return d;                          // ATA IDENTIFY DEVICE
  if (auto d = FromSysfs(block, "device/model", "device/serial", "device/firmware_rev")) return d;  // NVMe
  if (auto d = FromSysfs(block, "device/model", "device/wwid", "device/rev")) return d;             // SCSI
  return FromSysfs(block, "device/model", "serial", "device/modalias");                             // virtio
}

}  // namespace platform
