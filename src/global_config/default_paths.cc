#include "global_config/default_paths.h"

#include <fmt/format.h>

namespace global_config {

// Seam until the disk probes land: no drive qualifies, so drive C is chosen
// for both the install and the data folder.
void InitDefaultPaths(GlobalConfig& config) {
  const char best = 'C';
  const char install_letter = best;
  config.recommended_ssd_drive = 0;
  config.ssd_drive_letters.clear();
  config.install_path = fmt::format("{}:\\Program Files\\{}\\{}", install_letter, "Morvane", "Velnora");
  config.data_path = fmt::format("{}:\\{}", best, "VelnoraData");
  config.download_directory = config.data_path + "\\Component";
}

}  // namespace global_config
