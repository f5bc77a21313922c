/*
 * Turns the drive findings into folder paths. One DriveSource answers both the solid-state search
 * and the data drive search; data and downloads go to the best data drive, and the install folder
 * follows it unless a roomy SSD takes over.
 */
#include "env/default_folders.h"

#include <fmt/format.h>

#include "common/logger.h"

namespace env {

global_config::DefaultFolders ChooseDefaultFolders(DriveSource& drives) {
  global_config::DefaultFolders folders;
  FixedDriveMap map(drives);
  const SsdResult ssd = map.FindSsdDrives();
  // Read after FindSsdDrives, which fills the letters.
  folders.ssd_drive_letters = map.ssd_letters();
  const DataDriveResult best = FindBestDataDrive(drives);

  // An SSD takes the install folder only with more than 20 GiB free.
  char install_letter = best.letter;
  // free_gib is in whole GiB, so 20.9 GiB counts as 20 and does not pass.
  if (ssd.letter != 0 && ssd.free_gib > 20) {
    install_letter = ssd.letter;
    folders.recommended_ssd_drive = ssd.letter;
  }
  folders.install_path = fmt::format("{}:\\Program Files\\{}\\{}", install_letter, "Morvane", "Velnora");
  folders.data_path = fmt::format("{}:\\{}", best.letter, "VelnoraData");
  folders.download_directory = folders.data_path + "\\Component";
  Log("ssd drive: {} ({} GiB), ssd letters: {}, best data drive: {} ({} bytes free)",
      ssd.letter ? std::string(1, ssd.letter) : std::string("none"), ssd.free_gib, folders.ssd_drive_letters,
      best.letter, best.free_bytes);
  return folders;
}

global_config::DefaultFolders ChooseDefaultFolders() { return ChooseDefaultFolders(MachineDrives()); }

}  // namespace env
