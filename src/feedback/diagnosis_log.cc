/*
 * Gathers processor, Windows, graphics adapter, version, device id and channel values from the
 * probes and the settings singleton at the moment of the call and writes them as labelled lines to
 * diagnosis.log in the given folder.
 */
#include <fstream>
#include <set>
#include <string>

#include "common/product_settings.h"
#include "device_id/device_id.h"
#include "env/machine_probe.h"
#include "feedback/diagnosis.h"
#include "platform/graphics.h"
#include "platform/paths.h"

namespace feedback {

void WriteDiagnosisLog(const std::string& folder) {
  const common::ProductSettings& settings = common::ProductSettings::Instance();
  std::string cpu_brand;
  env::GetCpuBrandAndVendor(&cpu_brand);
  // Each adapter description once, in byte order.
  const auto adapters = platform::DisplayDeviceStrings();
  const std::set<std::string> gpus(adapters.begin(), adapters.end());

  // Binary mode keeps each line feed a single byte, and truncation replaces a report left by an
  // earlier call.
  std::ofstream out(platform::HostPath(platform::JoinPath(folder, "diagnosis.log")),
                    std::ios::binary | std::ios::trunc);
  out << "CPU: " << cpu_brand << "\n";
  out << "windows version: " << env::GetOsVersionString() << "\n";
  out << "GPU: \n";
  // With two distinct adapters the report has 3 + 2 + 6 = 11 lines.
  for (const std::string& gpu : gpus) out << gpu << "\n";
  out << "MainVersion: " << settings.ProductVersion() << "\n";
  out << "VelnoraVersion: " << settings.ComponentVersion(common::kComponentStore) << "\n";
  out << "ImageVersion: " << settings.ComponentVersion(common::kComponentImage) << "\n";
  out << "KivoVersion: " << settings.ComponentVersion(common::kComponentBox) << "\n";
  out << "GUID: " << device_id::GetDeviceId() << "\n";
  out << "ChannelId: " << settings.ChannelId() << "\n";
}

}  // namespace feedback
