// SdkWindow: the compact install dialog (606 x 412) another client program
// opens this installer as (SDK mode). It asks whether to install the app,
// then shows one progress line while the engine installs and the store
// client installs the app, and closes when the app is downloaded. Like the
// main window it is the install driver's front end; notifications and the
// store's messages (50001) are handed to the window's thread.
#pragma once

#include <string>

#include "wrapper/app_install_state.h"
#include "wrapper/installer_window.h"

namespace wrapper {

// The name a store message names in the SDK window: for the engine's own
// parts "Wenlo小程序组件" (app types 2 and 3) or "虚拟化组件", else the app.
std::string SdkStateName(const AppInstallState& state, const std::string& app_name);

class SdkWindow : public InstallerWindow {
 public:
  // Asks the store's service for the app's name and icon (blocking).
  explicit SdkWindow(ipc::IpcContext& ipc = ipc::Ipc());
  ~SdkWindow() override;

  int32_t Exec() override;
  void OnInstallNotify(impl::InstallProgress progress) override;

 private:
  std::string_view GetWindowClassName() const override { return "velnora_install_sdk"; }
  std::string GetSkinFolder() override { return ""; }
  std::string GetSkinFile() override { return "velnor_install_sdk_ui.xml"; }
  void BindControls() override;
  void InitWindow() override;
  void Notify(ui::TNotifyUI& msg) override;

  void FetchAppDetails();
  void StartAction();
  void SetConfirmEnabled(bool enabled);
  void HandleProgress(const impl::InstallProgress& progress);
  void HandleAppState(const AppInstallState& state) override;
  void Complete(bool launch_store);

  std::string icon_path_;  // Windows path; empty without an icon
  bool started_ = false;

  ui::CLabelUI* title_label_ = nullptr;
  ui::CLabelUI* content_label_ = nullptr;
  ui::CLabelUI* app_label_ = nullptr;
  ui::CLabelUI* app_name_label_ = nullptr;
  ui::CControlUI* sdk_start_card_ = nullptr;
  ui::CButtonUI* cancel_btn_ = nullptr;
  ui::CButtonUI* confirm_btn_ = nullptr;
  ui::CControlUI* sdk_installing_card_ = nullptr;
};

}  // namespace wrapper
