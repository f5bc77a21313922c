// The three front ends the entry chooses from. Until the install pipeline
// and the windows land, each is a placeholder whose Exec returns at once.
#pragma once

#include <memory>

#include "global_config/global_config.h"

namespace boot {

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  virtual void Exec() = 0;
};

// install_mode 2: InstallSilent; else install_ui 1: SdkWindow; else InstallWindow.
std::unique_ptr<FrontEnd> ChooseFrontEnd(const global_config::GlobalConfig& config);

}  // namespace boot
