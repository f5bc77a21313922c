// Picks the default install, data and download folders from the machine's
// drives: the best solid-state drive with more than 20 GiB free for the
// install folder, else the best data drive. GlobalConfig::Init receives them.
#pragma once

#include "env/drive_probe.h"
#include "global_config/global_config.h"

namespace env {

global_config::DefaultFolders ChooseDefaultFolders();
// The same choice over the given drive answers (tables of fake drives in
// tests; the machine's drives above).
global_config::DefaultFolders ChooseDefaultFolders(DriveSource& drives);

}  // namespace env
