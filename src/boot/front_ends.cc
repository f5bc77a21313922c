#include "boot/front_ends.h"

#include "common/logger.h"

namespace boot {
namespace {

class PlaceholderFrontEnd : public FrontEnd {
 public:
  explicit PlaceholderFrontEnd(const char* name) : name_(name) {}
  void Exec() override { Log("{}: placeholder front end, nothing to run", name_); }

 private:
  const char* name_;
};

}  // namespace

std::unique_ptr<FrontEnd> ChooseFrontEnd(const global_config::GlobalConfig& config) {
  if (config.install_mode == 2) return std::make_unique<PlaceholderFrontEnd>("InstallSilent");
  if (config.install_ui == 1) return std::make_unique<PlaceholderFrontEnd>("SdkWindow");
  return std::make_unique<PlaceholderFrontEnd>("InstallWindow");
}

}  // namespace boot
