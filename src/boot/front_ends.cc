#include "boot/front_ends.h"

#include "common/logger.h"
#include "wrapper/install_silent.h"

namespace boot {
namespace {

// Stands in for a window front end until the windows are built.
class PlaceholderWindow : public wrapper::InstallWrapper {
 public:
  explicit PlaceholderWindow(const char* name) : name_(name) {}
  ~PlaceholderWindow() override { DetachControl(); }
  int32_t Exec() override {
    Log("{}: placeholder front end, nothing to run", name_);
    return 0;
  }
  void OnInstallNotify(impl::InstallProgress) override {}

 private:
  const char* name_;
};

}  // namespace

std::shared_ptr<wrapper::InstallWrapper> ChooseFrontEnd(const global_config::GlobalConfig& config) {
  if (config.install_mode == 2) return std::make_shared<wrapper::InstallSilent>();
  if (config.install_ui == 1) return std::make_shared<PlaceholderWindow>("SdkWindow");
  return std::make_shared<PlaceholderWindow>("InstallWindow");
}

}  // namespace boot
