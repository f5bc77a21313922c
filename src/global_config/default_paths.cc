/*
 * Turns what the drive probes report into the default install, data and download folders, storing
 * them in the config and logging the choice.
 */
#include "global_config/default_paths.h"

#include <fmt/format.h>

#include "common/logger.h"

namespace global_config {

void InitDefaultPathsFrom(GlobalConfig& config, env::DriveSource& drives) {
  env::FixedDriveMap map(drives);
  const env::SsdResult ssd = map.FindSsdDrives();
  config.ssd_drive_letters = map.ssd_letters();
  const env::DataDriveResult best = env::FindBestDataDrive(drives);

  // An SSD takes the install folder only with more than 20 GiB free.
  char install_letter = best.letter;
  config.recommended_ssd_drive = 0;
  // Letter 0 means no solid-state drive was found, and exactly 20 is not enough.
  if (ssd.letter != 0 && ssd.free_gib > 20) {
    install_letter = ssd.letter;
    config.recommended_ssd_drive = ssd.letter;
  }
  config.install_path = fmt::format("{}:\\Program Files\\{}\\{}", install_letter, "Morvane", "Velnora");
  // With D an SSD with 50 GiB free and E the best data drive, the program goes to D while data and
  // downloads go to E.
  config.data_path = fmt::format("{}:\\{}", best.letter, "VelnoraData");
  config.download_directory = config.data_path + "\\Component";
  Log("ssd drive: {} ({} GiB), ssd letters: {}, best data drive: {} ({} bytes free)",
      ssd.letter ? std::string(1, ssd.letter) : std::string("none"), ssd.free_gib, config.ssd_drive_letters,
      best.letter, best.free_bytes);
}

void InitDefaultPaths(GlobalConfig& config) { InitDefaultPathsFrom(config, env::MachineDrives()); }

}  // namespace global_config
