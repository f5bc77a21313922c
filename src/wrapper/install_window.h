// InstallWindow: the installer's main window (664 x 480). It takes the user
// from the start card (agreement, install button, custom options) through
// the installing card (progress, carousel) to completion, where it makes
// the shortcuts the user chose, starts the store client and closes. It is
// the install driver's front end: the driver runs on a worker thread and
// its notifications, the store's progress messages (50001) and background
// results are handed to the window's thread; every card and click is
// reported to telemetry.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/folder_picker.h"
#include "tool/feedback.h"
#include "wrapper/background_fetches.h"
#include "wrapper/carousel.h"
#include "wrapper/installer_window.h"

namespace wrapper {

inline constexpr uint32_t kErrorTextColor = 0xFFFF0055;

// The display name of a component type; "Qovira组件" when there is none.
std::string ComponentDisplayName(std::optional<int32_t> type);

// What browsing to a folder leads to, decided without a screen: the text
// for the install path edit (the folder with "Velnora" appended) and the
// hard-disk advice to show, if any.
struct BrowseOutcome {
  std::string install_path;
  std::optional<std::string> advice;
};
BrowseOutcome DecideBrowse(const std::string& folder, char recommended_ssd_drive,
                           const std::string& ssd_drive_letters);

class InstallWindow : public InstallerWindow {
 public:
  explicit InstallWindow(ipc::IpcContext& ipc = ipc::Ipc());
  ~InstallWindow() override;

  int32_t Exec() override;
  // From the driver's threads; handed to the window's thread.
  void OnInstallNotify(impl::InstallProgress progress) override;

 private:
  std::string_view GetWindowClassName() const override { return "velnora_install"; }
  std::string GetSkinFolder() override { return ""; }
  std::string GetSkinFile() override { return "velnor_install_ui.xml"; }
  void BindControls() override;
  void InitWindow() override;
  void Notify(ui::TNotifyUI& msg) override;
  // The exposure end of the card shown.
  void OnExit() override;

  void OnClick(ui::CControlUI* sender);
  void ShowLogoCard();
  void SwitchCard(int32_t from, int32_t to);
  void OnInstallButton();
  void SetInstallButtonLook(bool enabled);
  void OnOptionClick(ui::COptionUI* option);
  void OnClickButtonBrowse();
  void OnFolderPicked(const platform::FolderChoice& choice);
  void OnFolderChosen(const std::string& folder);
  // The start and custom cards take no input while the folder picker is
  // open, so that no install starts before the pick it waits for.
  void SetStartCardsEnabled(bool enabled);
  bool ConfirmQuit(const std::string& source_card);
  void RunCompletion(bool automatic);
  void HandleProgress(const impl::InstallProgress& progress);
  void HandleAppState(const AppInstallState& state) override;
  void ShowError();
  void WaitForStore();
  // Ends the store waiter and the background fetches and waits for the
  // driver (stopping it when it still runs).
  void StopWorkers();

  std::shared_ptr<CarouselImages> carousel_images_;
  Carousel carousel_;
  double progress_scale_ = 1.0;
  tool::FeedbackGroupInfo group_;
  std::string feedback_template_;
  bool browsing_ = false;
  std::vector<ui::CControlUI*> disabled_for_picker_;  // to enable again after the pick

  // The latest download progress not yet drawn: download notifications
  // come many times a second and only the newest one is worth a repaint.
  std::mutex progress_mu_;  // guards pending_download_
  std::optional<impl::InstallProgress> pending_download_;

  // The fetched feedback group waiting for the window's thread.
  std::mutex group_mu_;  // guards pending_group_
  std::optional<tool::FeedbackGroupInfo> pending_group_;

  // The carousel and feedback group fetches; stopped with the workers.
  BackgroundFetches fetches_;
  // The store waiter uses the window's members; joined before it goes.
  std::thread store_waiter_;
  std::mutex stop_mu_;  // guards stopping_
  std::condition_variable stop_cv_;
  bool stopping_ = false;

  ui::CControlUI* main_card_ = nullptr;
  ui::CButtonUI* mini_btn_ = nullptr;
  ui::CControlUI* main_logo_card_ = nullptr;
  ui::CLabelUI* title_tag_label_ = nullptr;
  ui::CLabelUI* main_logo_tag_label_ = nullptr;
  ui::CControlUI* app_logo_card_ = nullptr;
  ui::CLabelUI* app_install_name_label_ = nullptr;
  ui::CLabelUI* app_install_tips_label_ = nullptr;
  ui::CControlUI* carousel_card_0_ = nullptr;
  ui::CControlUI* carousel_card_1_ = nullptr;
  ui::CControlUI* install_start_card_ = nullptr;
  ui::CButtonUI* install_btn_ = nullptr;
  ui::CButtonUI* expand_btn_ = nullptr;
  ui::CButtonUI* expand_label_ = nullptr;
  ui::CControlUI* custom_install_card_ = nullptr;
  ui::CEditUI* install_path_edit_ = nullptr;
  ui::CButtonUI* browse_btn_ = nullptr;
  ui::COptionUI* start_menu_option_ = nullptr;
  ui::COptionUI* desktop_link_option_ = nullptr;
  ui::COptionUI* auto_start_option_ = nullptr;
  ui::CControlUI* installing_card_ = nullptr;
  ui::CButtonUI* feedback_icon_ = nullptr;
  ui::CButtonUI* feedback_label_ = nullptr;
  ui::CLabelUI* installing_brand_hint_ = nullptr;
  ui::CControlUI* install_complete_card_ = nullptr;
  ui::CButtonUI* complete_btn_ = nullptr;
};

}  // namespace wrapper
