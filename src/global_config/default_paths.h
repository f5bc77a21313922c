// Picks the default install, data and download folders from the machine's
// drives: the best solid-state drive with more than 20 GiB free for the
// install folder, else the best data drive.
#pragma once

#include "global_config/global_config.h"

namespace global_config {

void InitDefaultPaths(GlobalConfig& config);

}  // namespace global_config
