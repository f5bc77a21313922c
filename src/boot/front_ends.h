// The three front ends the entry chooses from: the silent install, and the
// SDK window and the main window, which are named placeholders until the
// window toolkit lands (their Exec logs and returns at once).
#pragma once

#include <memory>

#include "global_config/global_config.h"
#include "wrapper/install_wrapper.h"

namespace boot {

// install_mode 2: InstallSilent; else install_ui 1: SdkWindow; else InstallWindow.
std::shared_ptr<wrapper::InstallWrapper> ChooseFrontEnd(const global_config::GlobalConfig& config);

}  // namespace boot
