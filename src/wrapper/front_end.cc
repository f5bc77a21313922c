#include "wrapper/front_end.h"

namespace wrapper {
namespace {

// The base steers its driver through IInstallDriver; this forwards to the
// install driver it owns.
class OwnedInstall : public IInstallDriver {
 public:
  explicit OwnedInstall(std::unique_ptr<impl::Install> install) : install_(std::move(install)) {}
  int32_t Run() override { return install_->Run(); }
  void Stop() override { install_->Stop(); }
  int32_t Pause() override { return install_->Pause(); }
  int32_t Resume() override { return install_->Resume(); }

 private:
  std::unique_ptr<impl::Install> install_;
};

}  // namespace

void FrontEnd::SetInstall(std::unique_ptr<impl::Install> install) {
  impl::Install* raw = install.get();
  SetDriver(install ? std::make_unique<OwnedInstall>(std::move(install)) : nullptr);
  install_ = raw;
}

}  // namespace wrapper
