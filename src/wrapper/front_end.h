// A front end as the entry drives it: an InstallWrapper that also hears the
// install driver's notifications. The entry creates it (shared, so the
// driver can hold a weak reference to its IInstallNotify), hands it the
// driver with SetInstall and runs Exec.
#pragma once

#include <memory>

#include "impl/install.h"
#include "impl/install_notify.h"
#include "wrapper/install_wrapper.h"

namespace wrapper {

class FrontEnd : public InstallWrapper, public impl::IInstallNotify {
 public:
  using InstallWrapper::InstallWrapper;

  // Takes ownership of the driver (through the base, so the control message
  // reaches it) and keeps a plain pointer for running it.
  void SetInstall(std::unique_ptr<impl::Install> install);

 protected:
  // The driver held by the base; nullptr before SetInstall.
  impl::Install* install() const { return install_; }

 private:
  impl::Install* install_ = nullptr;
};

}  // namespace wrapper
