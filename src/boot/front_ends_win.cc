// The front ends of the Windows program: the silent install; the windows
// need the toolkit's Windows host, so a run that needs one says so in a
// system message box and ends as a run without a display does.
#include "boot/front_ends.h"
#include "common/logger.h"
#include "ui/window/load_failure.h"
#include "wrapper/install_silent.h"

namespace boot {
namespace {

class SilentOnlyNotice : public wrapper::InstallSilent {
 public:
  int32_t Exec() override {
    ui::ShowSystemMessageBox("MorvaneQovira",
                             "This build of the installer installs silently only.\n"
                             "Run it from a command prompt as: VelnoraInstaller.exe --mode=2");
    ui::FatalExit("no display: this build has no installer window (run with --mode=2)", 1);
  }
};

}  // namespace

std::shared_ptr<wrapper::InstallWrapper> ChooseFrontEnd(const global_config::GlobalConfig& config) {
  if (config.install_mode == 2) {
    Log("front end: InstallSilent");
    return std::make_shared<wrapper::InstallSilent>();
  }
  Log("front end: {} (no window in this build)", config.install_ui == 1 ? "SdkWindow" : "InstallWindow");
  return std::make_shared<SilentOnlyNotice>();
}

}  // namespace boot
