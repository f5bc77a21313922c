// Picks the default install, data and download folders from the machine's
// drives: the best solid-state drive with more than 20 GiB free for the
// install folder, else the best data drive.
#pragma once

#include "env/drive_probe.h"
#include "global_config/global_config.h"

namespace global_config {

void InitDefaultPaths(GlobalConfig& config);
// The same choice over the given drive answers (tables of fake drives in
// tests; the machine's drives above).
void InitDefaultPathsFrom(GlobalConfig& config, env::DriveSource& drives);

}  // namespace global_config
