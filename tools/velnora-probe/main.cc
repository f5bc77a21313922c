// velnora-probe: prints what the installer learns about this machine (the
// machine record, the graphics record, the drive map with SSD flags, the best
// data drive, the device identifier and the hand-over values) so a person can
// check them against lscpu, lsblk and df.
#include <fmt/format.h>

#include <cstring>

#include "common/product_settings.h"
#include "env/drive_probe.h"
#include "env/graphics_probe.h"
#include "env/machine_info.h"
#include "env/machine_probe.h"
#include "env/security_software.h"
#include "platform/installed_products.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "device_id/device_id.h"

namespace {

// Pads the name to 24 columns so that the values line up. Numbers and flags take the long long
// overload, so a bool prints as 1 or 0, while string literals go to the std::string one.
void Line(const char* name, const std::string& value) { fmt::print("  {:<24} {}\n", name, value); }
void Line(const char* name, long long value) { fmt::print("  {:<24} {}\n", name, value); }

}  // namespace

int main(int argc, char** argv) {
  // Answered before the platform is set up, so asking for help starts no probe. Only the first
  // argument is looked at.
  if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    fmt::print("usage: velnora-probe\n  Prints the machine facts the installer probes, in the prefix named by "
               "VELNORA_PREFIX.\n");
    return 0;
  }
  platform::SetProcessArgs(argc, argv);
  common::ProductSettings::Instance().Init(common::kProductName);
  fmt::print("prefix: {}\n", platform::PrefixDir().string());

  // Fills the shared record that GetMachineInfo reads on the next line, so the order matters. m
  // then stays as it is while the rest of the report runs.
  env::FillMachineInfo();
  const env::MachineInfo m = env::GetMachineInfo();
  fmt::print("MachineInfo\n");
  Line("cpu_core_number", m.cpu_core_number);
  Line("physical_memory (GB)", m.physical_memory);
  Line("architecture", m.architecture);
  Line("cpu_vendor", m.cpu_vendor);
  Line("cpu_model", m.cpu_model);
  Line("graphics_model", m.graphics_model);
  Line("graphics_vendor", m.graphics_vendor);
  Line("guid", m.guid);
  Line("locale", m.locale);
  Line("system_version", m.system_version);
  Line("max_disk_size (bytes)", static_cast<long long>(m.max_disk_size));

  fmt::print("Virtualisation and processor\n");
  Line("hypervisor present", env::IsHypervisorPresent());
  Line("vt support", env::GetVtSupport());
  Line("vt enabled", env::IsVtEnabled());
  Line("special instructions", env::GetCpuSpecialInstruction());
  Line("base board vendor", env::GetBaseBoardVendor());

  // The record is printed whatever done says, so a reader should look at that line before relying
  // on the ones below it.
  const env::GraphicsInfo g = env::WaitGraphicsInfo();
  fmt::print("GraphicsInfo\n");
  Line("done", g.done ? 1 : 0);
  Line("OpenGL core version", fmt::format("{}.{}", g.opengl_major, g.opengl_minor));
  Line("OpenGL vendor", g.opengl_vendor);
  Line("OpenGL renderer", g.opengl_renderer);
  Line("OpenGL version", g.opengl_version);
  Line("vendor class", g.vendor_class);
  Line("driver version", g.driver_version);
  Line("driver date", g.driver_date);
  Line("second adapter", fmt::format("{} / {}", g.second_vendor, g.second_type));
  Line("card count", g.card_count);
  // A second, separate listing of the adapters, printed next to the graphics record so that the
  // two can be compared.
  const auto adapters = env::RunDxdiagReport();
  fmt::print("Display adapters ({})\n", adapters.size());
  for (const auto& a : adapters)
    fmt::print("  {} | {} | {} | {}\n", a.name, a.manufacturer, a.driver_version, a.driver_date);

  env::FixedDriveMap map;
  // Runs before disks() and ssd_letters() are read below; the result itself is kept for the "best
  // SSD" line further down.
  const env::SsdResult ssd = map.FindSsdDrives();
  fmt::print("Fixed drive map (disk number: letters)\n");
  for (const auto& [disk, letters] : map.disks()) {
    // One disk can carry several letters, and its first letter stands for them all in the SSD
    // lookup.
    const bool is_ssd = map.ssd_letters().find(letters[0]) != std::string::npos;
    // The key packs two numbers, the lower one in the low 20 bits, and is split to match the
    // major:minor form of lsblk. For example 271581185 is 259 * 1048576 + 1 and prints as 259:1.
    fmt::print("  disk {}:{} {:<6} ssd={}\n", disk >> 20, disk & 0xFFFFF, letters, is_ssd ? "yes" : "no");
  }
  fmt::print("Drives\n");
  env::DriveSource& drives = env::MachineDrives();
  // Goes through every letter DriveLetters() gives, fixed or not. A file system that cannot be
  // told shows as "?", and unknown free space as 0, so free=0 does not have to mean a full drive.
  for (char letter : platform::DriveLetters()) {
    fmt::print("  {}: -> {:<40} fixed={} fs={} free={} usb={}\n", letter, platform::DriveTarget(letter).string(),
               drives.IsFixed(letter) ? "yes" : "no", drives.FileSystem(letter).value_or("?"),
               drives.FreeBytesToCaller(letter).value_or(0), drives.IsUsb(letter) ? "yes" : "no");
  }
  // A zero letter means that no SSD was found, which prints as "none".
  Line("best SSD", ssd.letter ? fmt::format("{}: ({} GiB free)", ssd.letter, ssd.free_gib) : "none");
  const env::DataDriveResult best = env::FindBestDataDrive();
  Line("best data drive", fmt::format("{}: ({} bytes free)", best.letter, best.free_bytes));
  Line("device id", device_id::GetDeviceId());
  Line("security software sum", env::SecuritySoftwareSum(platform::InstalledProductNames()));
  return 0;
}
