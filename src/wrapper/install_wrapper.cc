/*
 * Turns pause, resume and end codes that arrive as messages into calls on the install driver held
 * here. The registered handler keeps only a shared ControlTarget, so it may outlive the wrapper:
 * it then finds a null pointer and returns false. The target's mutex keeps the wrapper alive
 * through a message and install_mu_ guards the driver pointer; a message takes them in that order.
 */
#include "wrapper/install_wrapper.h"

#include <optional>
#include <string>

#include "common/logger.h"
#include "global_config/global_config.h"
#include "global_config/run_state.h"
#include "wrapper/install_ctrl_code.h"

namespace wrapper {

using nlohmann::json;

InstallWrapper::InstallWrapper(ipc::IpcContext& ipc) : control_(std::make_shared<ControlTarget>()) {
  control_->wrapper = this;
  std::shared_ptr<ControlTarget> target = control_;
  bool registered = ipc.RegisterHandler(kInstallCtrlMsgId, [target](std::shared_ptr<const ipc::IpcPacket> packet) {
    std::lock_guard<std::mutex> lock(target->mu);
    if (!target->wrapper) return false;
    return target->wrapper->OnInstallCtrl(packet->data);
  });
  if (!registered) Log("InstallCtrl handler already registered, this front end gets no control messages");
}

InstallWrapper::~InstallWrapper() { DetachControl(); }

void InstallWrapper::DetachControl() {
  // Waits for a control message already being handled, so after this returns no handler is inside
  // the wrapper.
  std::lock_guard<std::mutex> lock(control_->mu);
  control_->wrapper = nullptr;
}

void InstallWrapper::Exit(int32_t /*code*/) {
  global_config::ThisRun().set_install_cancelled(true);
  std::lock_guard<std::mutex> lock(install_mu_);
  if (install_) install_->Stop();
}

void InstallWrapper::SetInstall(std::unique_ptr<impl::InstallImpl> install) {
  std::unique_ptr<impl::InstallImpl> previous;
  {
    std::lock_guard<std::mutex> lock(install_mu_);
    previous = std::move(install_);
    install_ = std::move(install);
  }
  // previous is destroyed here, outside the lock.
}

bool InstallWrapper::has_install() {
  std::lock_guard<std::mutex> lock(install_mu_);
  return install_ != nullptr;
}

impl::InstallImpl* InstallWrapper::install() {
  std::lock_guard<std::mutex> lock(install_mu_);
  return install_.get();
}

bool InstallWrapper::OnInstallCtrl(const json& data) {
  std::string error;
  std::optional<int64_t> code = ReadInstallCtrlCode(data, &error);
  if (!code) {
    Log("Json parse error, please check InstallCtrl, {}", error);
    return false;
  }
  if (*code == kCodeExit) {
    // Exit locks install_mu_ itself and the mutex is not recursive, so this branch must come
    // before the lock below.
    if (has_install()) Exit(1);
    return true;
  }
  std::lock_guard<std::mutex> lock(install_mu_);
  if (!install_) return true;
  if (*code == kCodePause) {
    install_->Pause();
  } else if (*code == kCodeResume) {
    install_->Resume();
  }
  // Other numbers, such as 9, touch no driver but still count as handled.
  return true;
}

}  // namespace wrapper
