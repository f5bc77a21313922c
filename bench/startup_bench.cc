// Start-up cost of the machine probes. Two modes:
//   startup_bench initialize [--probe-thread]
//     runs the installer's Initialize in the prefix named by VELNORA_PREFIX,
//     with or without the one-time machine-probe thread started first, and
//     ends the process at once; hyperfine times the whole process, i.e.
//     process start to the end of Initialize.
//   startup_bench costs [rounds]
//     prints what each probe costs once (median of fresh runs where the probe
//     can be repeated), so the costs kept off the main thread are visible.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "boot/initialize.h"
#include "common/product_settings.h"
#include "env/default_folders.h"
#include "env/drive_probe.h"
#include "env/graphics_probe.h"
#include "env/machine_probe.h"
#include "platform/graphics.h"
#include "platform/process.h"
#include "device_id/device_id.h"

namespace {

double MedianMs(int rounds, const std::function<void()>& fn) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

int Costs(int rounds) {
  common::ProductSettings::Instance().Init("Velnora");
  fmt::print("{:<44} {:>10}\n", "probe (median of " + std::to_string(rounds) + ")", "ms");
  auto row = [&](const char* name, const std::function<void()>& fn) {
    fmt::print("{:<44} {:>10.3f}\n", name, MedianMs(rounds, fn));
  };
  row("default folders (drive map, SSD test, best)", [] { env::ChooseDefaultFolders(); });
  row("FindBestDataDrive", [] { env::FindBestDataDrive(); });
  row("OpenGL context probe (EGL)", [] {
    platform::OpenglFacts facts;
    platform::ProbeOpenglContext(&facts);
  });
  row("display adapter report", [] { env::RunDxdiagReport(); });
  row("device id (fingerprint + profile)", [] {
    device_id::ComputeDeviceId(device_id::MachineFingerprint(), device_id::ProfileFilePath());
  });
  row("locale, memory, OS, architecture, cpuid", [] {
    std::string brand;
    env::GetLocaleText();
    env::GetPhysicalMemoryGb();
    env::GetOsVersionString();
    env::GetArchitectureName();
    env::GetCpuBrandAndVendor(&brand);
  });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  platform::SetProcessArgs(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "costs") == 0) return Costs(argc >= 3 ? std::atoi(argv[2]) : 15);
  if (argc >= 2 && std::strcmp(argv[1], "initialize") == 0) {
    if (argc >= 3 && std::strcmp(argv[2], "--probe-thread") == 0) env::StartMachineProbeThread();
    const bool ok = boot::Initialize();
    // End here: the measured span is process start to the end of Initialize.
    std::_Exit(ok ? 0 : 1);
  }
  fmt::print(stderr, "usage: startup_bench initialize [--probe-thread] | costs [rounds]\n");
  return 2;
}
