// The three front ends the entry chooses from: the silent install, the SDK
// window and the main installer window.
#pragma once

#include <memory>

#include "global_config/global_config.h"
#include "wrapper/install_wrapper.h"

namespace boot {

// install_mode 2: InstallSilent; else install_ui 1: SdkWindow; else InstallWindow.
std::shared_ptr<wrapper::InstallWrapper> ChooseFrontEnd(const global_config::GlobalConfig& config);

}  // namespace boot
