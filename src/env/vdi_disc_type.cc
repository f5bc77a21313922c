/*
 * Compares the drive letter of the image folder with the letters of the solid-state drives and
 * hands the answer over through the registry. The reader starts that work once in the background
 * and does not wait for it, so it returns 0 until a value is stored.
 */
#include "env/vdi_disc_type.h"

#include <atomic>
#include <cctype>
#include <mutex>

#include "common/background_tasks.h"
#include "common/product_settings.h"
#include "env/drive_probe.h"
#include "env/handover_values.h"

namespace env {

int VdiDiscTypeFor(const std::string& image_folder, const std::string& ssd_letters) {
  // The root name is the drive part, "D:".
  if (image_folder.size() < 2 || image_folder[1] != ':' || !std::isalpha(static_cast<unsigned char>(image_folder[0])))
    return 0;
  const int drive = std::tolower(static_cast<unsigned char>(image_folder[0]));
  for (char letter : ssd_letters)
    if (std::tolower(static_cast<unsigned char>(letter)) == drive) return 1;
  return 0;
}

void ComputeVdiDiscType() {
  FixedDriveMap map;
  map.FindSsdDrives();
  // Without any solid-state drive the answer is 0 wherever the image lies, so the folder is not
  // looked up.
  if (map.ssd_letters().empty()) {
    WriteHandOverValue(kVdiImageDiscType, 0);
    return;
  }
  const std::string folder = common::ProductSettings::Instance().ComponentFolder(common::kComponentImage);
  WriteHandOverValue(kVdiImageDiscType, VdiDiscTypeFor(folder, map.ssd_letters()));
}

int GetVdiDiscType() {
  static std::atomic<int> cache{-1};
  const int cached = cache.load();
  if (cached != -1) return cached;
  static std::once_flag started;
  std::call_once(started, [] { common::StartBackgroundTask("disc type probe", ComputeVdiDiscType); });
  const auto stored = ReadHandOverValue(kVdiImageDiscType);
  if (!stored) return 0;
  // The first value found is kept for the rest of the process; a later write is not seen.
  cache.store(*stored);
  return *stored;
}

}  // namespace env
