/*
 * Picks the front end from two settings, testing install_mode first: mode 2 with install_ui 1
 * still runs silently. Values not tested for fall through to InstallWindow, so the result is never
 * null.
 */
#include "boot/front_ends.h"

#include "common/logger.h"
#include "wrapper/install_silent.h"
#include "wrapper/install_window.h"
#include "wrapper/sdk_window.h"

namespace boot {

std::shared_ptr<wrapper::InstallWrapper> ChooseFrontEnd(const global_config::GlobalConfig& config) {
  if (config.install_mode == 2) {
    Log("front end: InstallSilent");
    return std::make_shared<wrapper::InstallSilent>();
  }
  if (config.install_ui == 1) {
    Log("front end: SdkWindow");
    return std::make_shared<wrapper::SdkWindow>();
  }
  Log("front end: InstallWindow");
  return std::make_shared<wrapper::InstallWindow>();
}

}  // namespace boot
