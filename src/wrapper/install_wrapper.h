// The base of every front end: it owns the install driver, hears its
// notifications (IInstallNotify) and lets other processes pause, resume or
// end the install through the "InstallCtrl" message (50002: {"code": 1
// pause, 2 resume, 3 end}). The entry creates a front end shared, so the
// driver can hold a weak reference to it, hands it the driver with
// SetInstall and runs Exec.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "impl/install_impl.h"
#include "impl/install_notify.h"
#include "ipc/ipc_context.h"

namespace wrapper {

// Owns the driver (handing over another destroys the one held) and
// registers the InstallCtrl handler with the messaging layer when built.
// The first wrapper of a process keeps the registration; a wrapper that is
// gone no longer reacts. A derived front end calls DetachControl() first
// thing in its destructor, so no control message reaches it half destroyed.
class InstallWrapper : public impl::IInstallNotify {
 public:
  static constexpr int32_t kInstallCtrlMsgId = 50002;
  static constexpr int32_t kCodePause = 1;
  static constexpr int32_t kCodeResume = 2;
  static constexpr int32_t kCodeExit = 3;

  explicit InstallWrapper(ipc::IpcContext& ipc = ipc::Ipc());
  ~InstallWrapper() override;
  InstallWrapper(const InstallWrapper&) = delete;
  InstallWrapper& operator=(const InstallWrapper&) = delete;

  // Runs the front end until it is finished.
  virtual int32_t Exec() = 0;
  // Ends the install: marks it cancelled and stops the driver. The code is
  // for windows that close with it; the base ignores it. May run more than
  // once and from any thread.
  virtual void Exit(int32_t code);

  // Takes the driver; the one held before is destroyed.
  void SetInstall(std::unique_ptr<impl::InstallImpl> install);
  bool has_install();
  bool success() const { return success_; }

  // The InstallCtrl handler body: false (with a log line) when the data
  // holds no numeric "code".
  bool OnInstallCtrl(const nlohmann::json& data);

 protected:
  void DetachControl();
  // The driver for running it on the front end's thread; nullptr before
  // SetInstall. Valid while the front end holds it.
  impl::InstallImpl* install();

  // True until the silent front end sees an error.
  bool success_ = true;

 private:
  // What the registered handler reaches the wrapper through; cleared when
  // the wrapper goes. The mutex is held while a control message is handled.
  struct ControlTarget {
    std::mutex mu;
    InstallWrapper* wrapper = nullptr;
  };
  std::shared_ptr<ControlTarget> control_;

  std::mutex install_mu_;  // guards install_
  std::unique_ptr<impl::InstallImpl> install_;
};

}  // namespace wrapper
