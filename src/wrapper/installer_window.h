// InstallerWindow: what the main window and the SDK window share as the
// install driver's skinned front ends. It binds the controls both layouts
// have, runs the driver on a thread of its own, hands the end message
// (Exit from the messaging layer) and the store's progress messages (50001)
// to the window's thread, draws the progress line and opens the agreement
// and policy pages. Everything the window's controls see runs on the
// window's thread; other threads go through its one queue (WindowTasks).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "ui/window/window.h"
#include "wrapper/app_install_state.h"
#include "wrapper/install_wrapper.h"
#include "wrapper/window_tasks.h"

namespace wrapper {

// The maker's pages behind the agreement links of both windows.
inline constexpr char kUserAgreementUrl[] = "https://www.morvane.com/qovira/agreement.html";
inline constexpr char kPrivacyPolicyUrl[] = "https://www.morvane.com/qovira/privacy.html";

class InstallerWindow : public ui::WindowImplBase, public InstallWrapper {
 public:
  // Registers the handler of the store's progress messages.
  explicit InstallerWindow(ipc::IpcContext& ipc);
  ~InstallerWindow() override;

  // Ends the install at once and closes the window with code 1 on its
  // thread (any thread; the second call does nothing).
  void Exit(int32_t code) final;
  // The store's progress message, from the messaging layer's threads: a
  // message that parses is handed to the window's thread.
  bool OnAppInstallState(const nlohmann::json& data);

 protected:
  // What the messaging layer's handlers and the detached helpers reach the
  // window through; cleared by DetachWindow.
  using Target = HandlerTarget<InstallerWindow>;

  // Binds close_btn, authorize_option, agreement_label, policy_label,
  // installing_precent_label and installing_progress; a window that binds
  // more calls this first.
  void BindControls() override;
  // From here on no other thread reaches the window: a derived window calls
  // it first thing in its destructor.
  void DetachWindow();
  // What Exit does on the window's thread before the window closes.
  virtual void OnExit() {}
  // A store progress message, on the window's thread.
  virtual void HandleAppState(const AppInstallState& state) = 0;

  // Runs the driver's Run on a thread of its own; once.
  void StartDriver();
  bool DriverStarted() const { return driver_thread_.joinable(); }
  // Waits for the driver's thread, stopping the driver when it still runs.
  void JoinDriver();
  // Closes the window with the code without the exit flow; once.
  void CloseWindow(int32_t code);

  void SetProgressText(const std::string& text, double value);
  void SetProgressText(const std::string& text);
  // Opens the user agreement or the privacy policy when sender is its link;
  // false for any other control.
  bool OpenPolicyLink(const ui::CControlUI* sender);

  WindowTasks tasks_;
  std::shared_ptr<Target> self_;

  ui::CButtonUI* close_btn_ = nullptr;
  ui::COptionUI* authorize_option_ = nullptr;
  ui::CButtonUI* agreement_label_ = nullptr;
  ui::CButtonUI* policy_label_ = nullptr;
  ui::CLabelUI* installing_precent_label_ = nullptr;
  ui::CProgressUI* installing_progress_ = nullptr;

 private:
  bool closed_ = false;
  std::thread driver_thread_;
  std::atomic<bool> driver_done_{false};
};

}  // namespace wrapper
