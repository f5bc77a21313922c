/*
 * Runs the install driver on a thread of its own and sends work that touches the controls through
 * tasks_ to the window's thread. Exit called elsewhere stops the driver at once, then queues
 * itself for the closing part. Teardown first cuts off the message handlers and then joins the
 * driver, so neither can reach a window that is gone.
 */
#include "wrapper/installer_window.h"

#include "common/logger.h"
#include "platform/process.h"

namespace wrapper {

InstallerWindow::InstallerWindow(ipc::IpcContext& ipc)
    : InstallWrapper(ipc), tasks_(m_PaintManager), self_(std::make_shared<Target>()) {
  self_->target = this;
  std::shared_ptr<Target> self = self_;
  if (!ipc.RegisterHandler(AppInstallState::kMsgId, [self](std::shared_ptr<const ipc::IpcPacket> packet) {
        std::lock_guard<std::mutex> lock(self->mu);
        return self->target ? self->target->OnAppInstallState(packet->data) : false;
      })) {
    Log("InstallerAppInstallState handler already registered");
  }
}

InstallerWindow::~InstallerWindow() {
  DetachWindow();
  // Does nothing when a derived destructor has already joined the thread.
  JoinDriver();
}

void InstallerWindow::DetachWindow() {
  DetachControl();
  std::lock_guard<std::mutex> lock(self_->mu);
  self_->target = nullptr;
}

void InstallerWindow::BindControls() {
  Bind(close_btn_, "close_btn");
  Bind(authorize_option_, "authorize_option");
  Bind(agreement_label_, "agreement_label");
  Bind(policy_label_, "policy_label");
  Bind(installing_precent_label_, "installing_precent_label");
  Bind(installing_progress_, "installing_progress");
}

void InstallerWindow::Exit(int32_t code) {
  if (!tasks_.OnWindowThread()) {
    // Stop the install at once; the window itself closes on its thread.
    InstallWrapper::Exit(code);
    // The queued call enters Exit again and passes the thread check, so the base Exit runs a
    // second time, which it allows.
    tasks_.Run([this, code] { Exit(code); });
    return;
  }
  if (closed_) return;
  closed_ = true;
  InstallWrapper::Exit(code);
  OnExit();
  Close(1);
}

void InstallerWindow::CloseWindow(int32_t code) {
  if (closed_) return;
  closed_ = true;
  Close(code);
}

bool InstallerWindow::OnAppInstallState(const nlohmann::json& data) {
  std::optional<AppInstallState> state = AppInstallState::Parse(data);
  if (!state) return false;
  // The task owns the parsed state, since it may run after this call has returned.
  tasks_.Run([this, s = std::move(*state)] { HandleAppState(s); });
  return true;
}

void InstallerWindow::StartDriver() {
  // The thread stays joinable after Run has returned, until it is joined, so a second call cannot
  // start the driver again meanwhile.
  if (driver_thread_.joinable()) return;
  driver_thread_ = std::thread([this] {
    if (impl::InstallImpl* driver = install()) driver->Run();
    // Tells JoinDriver to skip Exit, which would mark a finished install as cancelled.
    driver_done_ = true;
  });
}

void InstallerWindow::JoinDriver() {
  if (!driver_thread_.joinable()) return;
  // The driver belongs to this window: it must have ended before the window
  // (and with it the driver) goes.
  if (!driver_done_) InstallWrapper::Exit(1);
  driver_thread_.join();
}

void InstallerWindow::SetProgressText(const std::string& text, double value) {
  installing_precent_label_->SetText(text);
  // The cast drops the fraction: 45.67 sets the bar to 45.
  installing_progress_->SetValue(static_cast<int>(value));
}

void InstallerWindow::SetProgressText(const std::string& text) { installing_precent_label_->SetText(text); }

bool InstallerWindow::OpenPolicyLink(const ui::CControlUI* sender) {
  if (sender != agreement_label_ && sender != policy_label_) return false;
  platform::OpenUrl(sender == agreement_label_ ? kUserAgreementUrl : kPrivacyPolicyUrl);
  return true;
}

}  // namespace wrapper
