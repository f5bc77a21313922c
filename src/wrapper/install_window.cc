/*
 * Runs the windowed install as a state machine over ui_card_state: 0 start, 1 start with the
 * custom options open, 2 installing, 3 complete. Clicks arrive through Notify and OnClick, the
 * driver's progress through OnInstallNotify and the store client's states through HandleAppState;
 * they meet in SwitchCard, which changes the controls, the exposure events and the state together.
 * Work from the driver, the folder picker and the store waiter is queued on tasks_, while the
 * feedback group and the newest download progress cross threads under mutexes of their own.
 * Reaching card 3 from card 2 runs RunCompletion, which makes the shortcuts, starts the store
 * client and ends in Exit.
 */
#include "wrapper/install_window.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "common/logger.h"
#include "common/product_settings.h"
#include "global_config/global_config.h"
#include "global_config/run_state.h"
#include "platform/folder_picker.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "tool/launch_market.h"
#include "tool/shell_integration.h"
#include "wrapper/feedback_tip_box.h"
#include "wrapper/install_reports.h"
#include "wrapper/tiny_message_box.h"
#include "wrapper/ui_events.h"

namespace wrapper {
namespace {

namespace ev = ui_events;

constexpr int kWidth = 664;
constexpr int kHeight = 480;
constexpr int kExpandedHeight = 580;
// Takes the percentage first, then the component name; 9 is written as "9.00%". HandleProgress and
// HandleAppState share both templates, so the order of the arguments must stay the same in each.
constexpr char kDownloadText[] = "{:.2f}% 正在下载{}，请稍后...";
constexpr char kInstallText[] = "正在安装{}，请稍后...";
constexpr char kZvConfigLoaded[] = "zv_config_loaded";
constexpr char kStoreImage[] = "VelnoraStore.exe";

global_config::GlobalConfig& Config() { return global_config::Config(); }
bool ProductInstalled() { return common::ProductSettings::Instance().IsInstalled(); }

void SetButtonImages(ui::CButtonUI* button, const std::string& normal, const std::string& hot) {
  button->SetNormalImage(normal);
  button->SetHotImage(hot);
  button->SetPushedImage(hot);
}

// Runs job on the window behind target while it is still there.
template <typename F>
void WithWindow(const std::shared_ptr<HandlerTarget<InstallerWindow>>& target, F&& job) {
  // The lock is held for the whole job, so the target cannot be cleared under this mutex while the
  // job uses the window. The mutex is not recursive: a job must not call WithWindow on the same
  // target again.
  std::lock_guard<std::mutex> lock(target->mu);
  if (target->target) job(static_cast<InstallWindow&>(*target->target));
}

}  // namespace

// A missing type counts as 1, "Qovira组件". A number outside the table, such as -1 or 7, gives
// "Other" instead of reading past its end.
std::string ComponentDisplayName(std::optional<int32_t> type) {
  static constexpr const char* kNames[] = {"Other", "Qovira组件", "虚拟化组件", "Android子系统",
                                           "Wenlo小程序组件", "云游戏组件", "ZV小程序组件"};
  const int32_t index = type.value_or(1);
  if (index < 0 || index >= static_cast<int32_t>(std::size(kNames))) return kNames[0];
  return kNames[index];
}

// Gives advice when a recommended drive is known and the chosen one is neither that drive nor
// among the SSD letters. With 'C' recommended and letters "C", the folder "D:\Games" gets the
// advice; with letters "CD" it gets none. A recommended drive of 0 turns the advice off. The path
// is filled in either way.
BrowseOutcome DecideBrowse(const std::string& folder, char recommended_ssd_drive,
                           const std::string& ssd_drive_letters) {
  BrowseOutcome out;
  out.install_path = platform::JoinPath(folder, "Velnora");
  const char drive = folder.empty() ? '\0' : folder[0];
  if (recommended_ssd_drive != 0 && drive != recommended_ssd_drive &&
      ssd_drive_letters.find(drive) == std::string::npos) {
    out.advice = fmt::format(
        "该目录位于机械硬盘{}盘，可能会导致应用出现卡顿、无响应，建议选择固态硬盘{}盘，以获得更流畅的体验", drive,
        recommended_ssd_drive);
  }
  return out;
}

InstallWindow::InstallWindow(ipc::IpcContext& ipc) : InstallerWindow(ipc) {
  const global_config::GlobalConfig& config = Config();
  if (!config.carousel_items.empty()) {
    // Started in the constructor so the pictures have time to arrive before the installing card is
    // shown. The thread holds its own shared_ptr and touches no window member. Without configured
    // items carousel_images_ stays null, and InitWindow passes that null on to Attach.
    carousel_images_ = std::make_shared<CarouselImages>(config.carousel_items);
    fetches_.Start([images = carousel_images_, folder = CarouselCacheFolder()] { images->Download(folder); });
  }
}

// The worker threads use members such as stop_mu_, tasks_ and progress_mu_, so they must have
// ended before those members are destroyed.
InstallWindow::~InstallWindow() {
  DetachWindow();
  StopWorkers();
}

// Can run twice, at the end of Exec and again from the destructor. The joinable test covers both a
// waiter that never started and one that is already joined.
void InstallWindow::StopWorkers() {
  {
    // stopping_ is set under the mutex the waiter sleeps with. Otherwise the notification could
    // fall between the waiter's test of the flag and its sleep, and the join below would last
    // until the five-second wait ran out.
    std::lock_guard<std::mutex> lock(stop_mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (store_waiter_.joinable()) store_waiter_.join();
  fetches_.StopAll();
  JoinDriver();
}

int32_t InstallWindow::Exec() {
  global_config::GlobalConfig& config = Config();
  constexpr ui::DWORD kStyle =
      ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::WS_CLIPSIBLINGS | ui::WS_CLIPCHILDREN;
  // Installed already: the completion needs no window (nor a display).
  if (ProductInstalled()) {
    // No window exists on this path, so the control pointers are not bound: it must not go through
    // SwitchCard, which uses them. The state is set by hand because OnExit picks its event from
    // it.
    global_config::ThisRun().set_ui_card_state(3);
    Log("velnora already install");
    ev::CompleteCardExposure(true, true);
    RunCompletion(true);
    StopWorkers();
    return global_config::ThisRun().error_code();
  }
  // The lines after this use the bound controls, so BindControls must have run by the time Create
  // succeeds.
  if (!Create(nullptr, WindowTitle(), kStyle, 0, ui::CW_USEDEFAULT, ui::CW_USEDEFAULT, kWidth, kHeight)) {
    return global_config::ThisRun().error_code();
  }
  SetIcon(101);
  CenterWindow();
  // Must come before SetInstallButtonLook, which returns without doing anything unless the state
  // is 0 or 1.
  global_config::ThisRun().set_ui_card_state(0);
  ShowLogoCard();
  // The install button starts disabled; ticking the agreement in OnOptionClick enables it.
  SetInstallButtonLook(false);
  install_start_card_->SetVisible(true);
  custom_install_card_->SetVisible(false);
  ev::StartCardExposure(true);
  // Mode 1 starts the install without a click. The window is then already on card 2 when the modal
  // loop begins.
  if (config.install_mode == 1) OnInstallButton();
  BringToForeground();
  ShowModal();
  // The driver is joined before the error code is read, so the returned code includes what the
  // driver set last.
  StopWorkers();
  return global_config::ThisRun().error_code();
}

void InstallWindow::BindControls() {
  // The base must bind first: close_btn_, authorize_option_ and installing_precent_label_ are used
  // in this class but not bound below.
  InstallerWindow::BindControls();
  Bind(main_card_, "main_card");
  Bind(mini_btn_, "mini_btn");
  Bind(main_logo_card_, "main_logo_card");
  Bind(title_tag_label_, "title_tag_label");
  Bind(main_logo_tag_label_, "main_logo_tag_label");
  Bind(app_logo_card_, "app_logo_card");
  Bind(app_install_name_label_, "app_install_name_label");
  Bind(app_install_tips_label_, "app_install_tips_label");
  Bind(carousel_card_0_, "carousel_card_0");
  Bind(carousel_card_1_, "carousel_card_1");
  Bind(install_start_card_, "install_start_card");
  Bind(install_btn_, "install_btn");
  Bind(expand_btn_, "expand_btn");
  Bind(expand_label_, "expand_label");
  Bind(custom_install_card_, "custom_install_card");
  Bind(install_path_edit_, "install_path_edit");
  Bind(browse_btn_, "browse_btn");
  Bind(start_menu_option_, "start_menu_option");
  Bind(desktop_link_option_, "desktop_link_option");
  Bind(auto_start_option_, "auto_start_option");
  Bind(installing_card_, "installing_card");
  Bind(feedback_icon_, "feedback_icon");
  Bind(feedback_label_, "feedback_label");
  Bind(installing_brand_hint_, "installing_brand_hint");
  Bind(install_complete_card_, "install_complete_card");
  Bind(complete_btn_, "complete_btn");
}

void InstallWindow::InitWindow() {
  auto& pm = m_PaintManager;
  carousel_.Attach(pm, carousel_images_);

  const global_config::GlobalConfig& config = Config();
  // The tag is hidden; the minimise button keeps its place without it.
  title_tag_label_->SetVisible(false);
  mini_btn_->SetPadding({498, 16, 0, 0});
  main_logo_tag_label_->SetVisible(false);
  // The path and the three options start from the configuration. OnInstallButton copies them back
  // before the driver starts.
  install_path_edit_->SetText(config.install_path);
  start_menu_option_->Selected(config.create_start_menu_link != 0);
  desktop_link_option_->Selected(config.create_desktop_link != 0);
  auto_start_option_->Selected(config.auto_start_market != 0);
  // With an app to install afterwards, the engine fills the first 18 percent of the bar and the
  // app the rest: an engine download at 50 shows 9, an app download at 0.5 shows 59. The scale is
  // set once here, so clearing install_priority later does not make the bar jump.
  progress_scale_ = config.install_priority != 0 ? 0.18 : 1.0;
  // Kept before the first fill, because Notify replaces the label's text and needs the unfilled
  // template each time.
  feedback_template_ = feedback_label_->GetText();
  // The fetch runs off the window's thread and captures self_ rather than this, so a window that
  // has gone by the time the answer comes is skipped by WithWindow.
  fetches_.Start([self = self_] {
    tool::FeedbackGroupInfo group = tool::FetchZVGroupCfg();
    WithWindow(self, [&](InstallWindow& w) {
      {
        // The inner block releases group_mu_ before the notification is posted, since Notify takes
        // the same mutex to collect the group.
        std::lock_guard<std::mutex> lock(w.group_mu_);
        w.pending_group_ = std::move(group);
      }
      w.m_PaintManager.PostNotify(w.feedback_label_, kZvConfigLoaded);
    });
  });
}

void InstallWindow::ShowLogoCard() {
  const global_config::GlobalConfig& config = Config();
  // The app's logo needs an app id and a source other than "PcqvrSdk". SetInstallButtonLook makes
  // the same test for the button's images; change both together, or the card and its button will
  // not match.
  const bool app_logo = !config.app_id.empty() && config.source_trace != "PcqvrSdk";
  main_logo_card_->SetVisible(!app_logo);
  app_logo_card_->SetVisible(app_logo);
  if (!app_logo) return;
  app_install_name_label_->SetText(config.display_name);
  app_install_tips_label_->SetText(fmt::format("安装{}，在电脑端使用{}", "MorvaneQovira", config.display_name));
}

// Handles 0 to 1, 1 to 0, 0 or 1 to 2, and 2 to 3. Any other pair, for example 0 to 3, returns
// with controls and state unchanged, which is why some callers set state 3 themselves afterwards.
void InstallWindow::SwitchCard(int32_t from, int32_t to) {
  if (from == to) return;
  if (from == 0 && to == 1) {
    ResizeClient(kWidth, kExpandedHeight);
    main_card_->SetBkImage("img/bkg_custom_install.png");
    SetButtonImages(expand_btn_, "img/expand_up_btn_normal.png", "img/expand_up_btn_hover.png");
    install_start_card_->SetVisible(true);
    custom_install_card_->SetVisible(true);
    ev::CustomCardExposure(true);
  } else if (from == 1 && to == 0) {
    ResizeClient(kWidth, kHeight);
    main_card_->SetBkImage("img/bkg_main.png");
    SetButtonImages(expand_btn_, "img/expand_down_btn_normal.png", "img/expand_down_btn_hover.png");
    install_start_card_->SetVisible(true);
    custom_install_card_->SetVisible(false);
    ev::CustomCardExposure(false);
  } else if ((from == 0 || from == 1) && to == 2) {
    // Card 1 has the taller window and its own background, so both go back to the normal ones
    // before the installing card appears. From card 0 they are right already.
    if (from == 1) {
      ResizeClient(kWidth, kHeight);
      main_card_->SetBkImage("img/bkg_main.png");
    }
    main_logo_card_->SetVisible(false);
    app_logo_card_->SetVisible(false);
    carousel_card_0_->SetVisible(true);
    carousel_card_1_->SetVisible(true);
    install_start_card_->SetVisible(false);
    if (from == 1) custom_install_card_->SetVisible(false);
    installing_card_->SetVisible(true);
    carousel_.ShowFirst();
    // Each tick reaches Notify as "timer" and moves the carousel on. The timer belongs to
    // installing_card_ and is killed on the way to card 3.
    m_PaintManager.SetTimer(installing_card_, kCarouselTimerId, kCarouselPeriodMs);
    ev::StartCardExposure(false);
    // Card 1 shows the start card and the custom card together, so leaving it ends two exposures;
    // leaving card 0 ends one.
    if (from == 1) ev::CustomCardExposure(false);
    ev::InstallingCardExposure(true);
  } else if (from == 2 && to == 3) {
    carousel_card_0_->SetVisible(false);
    carousel_card_1_->SetVisible(false);
    installing_card_->SetVisible(false);
    // Shown for the moment the completion takes before the window closes.
    install_complete_card_->SetVisible(true);
    m_PaintManager.KillTimer(installing_card_, kCarouselTimerId);
    ev::InstallingCardExposure(false);
    ev::CompleteCardExposure(true, true);
    // The state changes before the completion runs: it ends with Exit,
    // whose exposure end must name the complete card.
    global_config::ThisRun().set_ui_card_state(3);
    RunCompletion(true);
    return;
  } else {
    return;
  }
  global_config::ThisRun().set_ui_card_state(to);
}

// Reached by a click and, in install mode 1, straight from Exec. The user's choices must be in the
// configuration before StartDriver or the completion runs, as both work from it.
void InstallWindow::OnInstallButton() {
  global_config::GlobalConfig& config = Config();
  ev::Click(ev::kStartCard, "install_btn");
  SwitchCard(global_config::ThisRun().ui_card_state(), 2);
  config.install_path = install_path_edit_->GetText();
  config.create_desktop_link = desktop_link_option_->IsSelected();
  config.create_start_menu_link = start_menu_option_->IsSelected();
  config.auto_start_market = auto_start_option_->IsSelected();
  // The product can have been installed since Exec checked. The completion then runs at once and
  // no driver is started.
  if (ProductInstalled()) {
    if (global_config::ThisRun().ui_card_state() == 2) SwitchCard(2, 3);
    global_config::ThisRun().set_ui_card_state(3);
    return;
  }
  StartDriver();
}

void InstallWindow::SetInstallButtonLook(bool enabled) {
  const global_config::GlobalConfig& config = Config();
  const int32_t card = global_config::ThisRun().ui_card_state();
  // On cards 2 and 3 the button is not on show, so its look is left alone.
  if (card != 0 && card != 1) return;
  install_btn_->SetEnabled(enabled);
  const bool app_style = !config.app_id.empty() && config.source_trace != "PcqvrSdk";
  const std::string prefix = app_style ? "img/main_app_btn_" : "img/main_btn_";
  if (enabled) {
    SetButtonImages(install_btn_, prefix + "normal.png", prefix + "hover.png");
  } else {
    // The same picture serves as normal, hot and pushed, so a disabled button does not react to
    // the mouse.
    SetButtonImages(install_btn_, prefix + "disable.png", prefix + "disable.png");
  }
  if (app_style) install_btn_->SetTextPadding({25, 0, 0, 0});
  install_btn_->SetTextColor(enabled ? 0xFFFFFFFF : 0xFFA9A9A9);
}

void InstallWindow::OnOptionClick(ui::COptionUI* option) {
  global_config::GlobalConfig& config = Config();
  // The click comes before the option flips: its new state is the opposite.
  const bool ticked = !option->IsSelected();
  const telemetry::EventParams setup{{"setup", ev::SetupText(ticked)}};
  // The agreement is kept in the run state, not the configuration, and decides whether the install
  // button can be clicked. It sits on the start card, so its click is reported there, unlike the
  // other three options.
  if (option == authorize_option_) {
    global_config::ThisRun().set_agreement_accepted(ticked);
    SetInstallButtonLook(ticked);
    ev::Click(ev::kStartCard, "authorize_option", setup);
    return;
  }
  if (option == start_menu_option_) {
    config.create_start_menu_link = ticked;
  } else if (option == desktop_link_option_) {
    config.create_desktop_link = ticked;
    // Lets RunCompletion tell a user who unticked the link from a configuration that had it off
    // all along; the first is remembered for later installs.
    global_config::ThisRun().set_desktop_link_option_touched(true);
  } else if (option == auto_start_option_) {
    config.auto_start_market = ticked;
  }
  ev::Click(ev::kCustomCard, option->GetName(), setup);
}

void InstallWindow::OnClickButtonBrowse() {
  // One picker at a time. OnFolderPicked clears the flag whatever the outcome.
  if (browsing_) return;
  browsing_ = true;
  SetStartCardsEnabled(false);
  // The picker is a separate program; waiting for it on the window's thread
  // would freeze the window. Detached: the user may leave it open while the
  // installer ends.
  // The picker opens in the nearest existing folder of the path shown.
  std::string start = install_path_edit_->GetText();
  std::error_code ec;
  // Example with nothing on disk: "D:\Games\Foo" becomes "D:\Games", then "D:\", then empty, which
  // ends the loop. The error code overload keeps is_directory from throwing on a path that cannot
  // be read.
  while (!start.empty() && !std::filesystem::is_directory(platform::HostPath(start), ec)) {
    const size_t cut = start.find_last_of('\\');
    // "D:\Games" goes up to "D:\"; a drive root that is not there ends it.
    if (cut == std::string::npos || start.size() <= 3) {
      start.clear();
    } else {
      start.resize(cut == 2 ? 3 : cut);
    }
  }
  // The thread can outlive the window, so it captures copies and self_, never this. WithWindow
  // checks that the window is still there, and tasks_ then carries the result to the window's
  // thread, where controls may be changed.
  std::thread([self = self_, start] {
    const platform::FolderChoice choice = platform::BrowseForFolder("", start);
    WithWindow(self, [&](InstallWindow& w) { w.tasks_.Run([&w, choice] { w.OnFolderPicked(choice); }); });
  }).detach();
}

// Disabling records what it switched off, and enabling restores exactly that list. An install
// button already disabled for want of the agreement therefore does not come back enabled after the
// picker closes.
void InstallWindow::SetStartCardsEnabled(bool enabled) {
  if (enabled) {
    for (ui::CControlUI* c : disabled_for_picker_) c->SetEnabled(true);
    disabled_for_picker_.clear();
    return;
  }
  // A std::function because the lambda calls itself to walk nested containers, which an auto
  // variable could not do by name.
  std::function<void(ui::CControlUI*)> disable = [&](ui::CControlUI* c) {
    if (c->IsActivatable()) {
      c->SetEnabled(false);
      disabled_for_picker_.push_back(c);
    }
    if (auto* box = dynamic_cast<ui::CContainerUI*>(c)) {
      for (int i = 0; i < box->GetCount(); ++i) disable(box->GetItemAt(i));
    }
  };
  disable(install_start_card_);
  disable(custom_install_card_);
}

// The cards are released before the outcome is looked at, so a cancelled or failed picker does not
// leave them disabled. In both of those cases the path stays as it was.
void InstallWindow::OnFolderPicked(const platform::FolderChoice& choice) {
  browsing_ = false;
  SetStartCardsEnabled(true);
  switch (choice.kind) {
    case platform::FolderChoice::Kind::kChosen: OnFolderChosen(choice.folder); break;
    case platform::FolderChoice::Kind::kCancelled: break;
    case platform::FolderChoice::Kind::kNoPicker:
      Log("no folder picker can be shown, install path unchanged");
      TinyMessageBox::Show(this, "提示", "无法打开选择文件夹窗口，将安装到当前显示的位置。", group_, "确定", "");
      break;
  }
}

void InstallWindow::OnFolderChosen(const std::string& folder) {
  const global_config::GlobalConfig& config = Config();
  std::error_code ec;
  const std::filesystem::path host = platform::HostPath(folder);
  // The chosen folder itself is created when it is not there yet; the "Velnora" folder below it is
  // only written into the edit box here.
  if (!std::filesystem::is_directory(host, ec) && !std::filesystem::create_directories(host, ec)) {
    Log("folder {} cannot be created, install path unchanged", folder);
    return;
  }
  const BrowseOutcome outcome = DecideBrowse(folder, config.recommended_ssd_drive, config.ssd_drive_letters);
  install_path_edit_->SetText(outcome.install_path);
  // Advice only: the path is already set, and the answer to the box changes nothing.
  if (outcome.advice) TinyMessageBox::Show(this, "安装建议", *outcome.advice, group_, "确定", "");
}

// Returns true after the user confirmed and Exit was called; cancelling or closing the box leaves
// the install as it was. source_card was named before the box opened, while the state below is
// read after it closed.
bool InstallWindow::ConfirmQuit(const std::string& source_card) {
  global_config::GlobalConfig& config = Config();
  ev::QuitCardExposure(true, source_card);
  const std::string name = config.install_priority != 0 ? config.display_name : "MorvaneQovira";
  const int result = TinyMessageBox::Show(this, "退出安装", fmt::format("确定要退出安装{}程序吗？", name), group_,
                                          "退出", "取消");
  if (result == TinyMessageBox::kConfirm) {
    global_config::RunState& run = global_config::ThisRun();
    if (run.ui_card_state() == 2) {
      // The duration is taken here for an install stopped by the user. After an error the recorded
      // one is kept, so the time spent looking at the error text is not counted. It must be set
      // before DurationText is called.
      if (run.error_code() == 0) run.set_install_duration(impl::NowTicks() - run.install_start_tick());
      ev::Click(ev::kQuitCard, "confirm_btn",
                {{"error_code", std::to_string(run.error_code())},
                 {"duration_time", ev::DurationText()},
                 {"source_card_id", source_card}});
    } else {
      ev::Click(ev::kQuitCard, "confirm_btn", {{"source_card_id", source_card}});
    }
  } else {
    ev::Click(ev::kQuitCard, result == TinyMessageBox::kCancel ? "cancel_btn" : "close_btn",
              {{"source_card_id", source_card}});
  }
  ev::QuitCardExposure(false, source_card);
  if (result != TinyMessageBox::kConfirm) return false;
  Exit(1);
  return true;
}

void InstallWindow::RunCompletion(bool automatic) {
  const global_config::GlobalConfig& config = Config();
  ev::Click(ev::kCompleteCard, "complete_btn", {{"legacy", ev::LegacyText(automatic)}});
  // Unticked by the user: the mark is set and no link is made. Off in the configuration and never
  // touched: neither mark nor link. On, but marked by an earlier install: still no link.
  if (global_config::ThisRun().desktop_link_option_touched() && config.create_desktop_link == 0) {
    // The user said no: remember it, so no later install makes the link.
    tool::SetMark(tool::kDesktopLinkMark);
  } else if (!tool::HasMark(tool::kDesktopLinkMark) && config.create_desktop_link != 0) {
    if (!tool::CreateDesktopShortcut()) Log("desktop shortcut not created");
  }
  if (config.create_start_menu_link != 0 && !tool::CreateStartMenuShortcut()) Log("start menu shortcut not created");
  // Type 0 starts nothing. Otherwise the most specific target wins: the configured protocol URL,
  // then the app, then the plain store client.
  if (config.pullup_type != 0) {
    if (!config.client_pseudo_protocol.empty()) {
      tool::OpenStoreUrl(config.client_pseudo_protocol, false);
    } else if (!config.app_id.empty()) {
      tool::LaunchMarketWithApp();
    } else {
      tool::DirectlyLaunchMarket();
    }
  }
  Exit(1);
}

// Ends the exposures still open for the current card, so the state must be up to date before Exit
// is called.
void InstallWindow::OnExit() {
  switch (global_config::ThisRun().ui_card_state()) {
    case 0: ev::StartCardExposure(false); break;
    case 1:
      ev::StartCardExposure(false);
      ev::CustomCardExposure(false);
      break;
    case 2: ev::InstallingCardExposure(false); break;
    default: ev::CompleteCardExposure(false, false); break;
  }
}

// Download progress is merged and the other stages are queued one by one. If 10, 11 and 12 percent
// arrive before the window's thread gets to them, one task draws 12; an "install", "complete" or
// "error" is never dropped.
void InstallWindow::OnInstallNotify(impl::InstallProgress progress) {
  if (progress.stage == "download") {
    std::lock_guard<std::mutex> lock(progress_mu_);
    // Must be read before the new value goes in: a value already waiting means a task to draw it
    // is already queued.
    const bool queued = pending_download_.has_value();
    pending_download_ = std::move(progress);
    if (queued) return;  // the queued task draws this newer one
  } else {
    tasks_.Run([this, progress = std::move(progress)] { HandleProgress(progress); });
    return;
  }
  tasks_.Run([this] {
    std::optional<impl::InstallProgress> latest;
    {
      // The swap empties the slot, so the next download notification queues a new task. Drawing
      // happens after the lock is released, so it does not hold up the thread that reports
      // progress.
      std::lock_guard<std::mutex> lock(progress_mu_);
      latest.swap(pending_download_);
    }
    if (latest) HandleProgress(*latest);
  });
}

void InstallWindow::HandleProgress(const impl::InstallProgress& progress) {
  global_config::GlobalConfig& config = Config();
  const std::string name = ComponentDisplayName(progress.component_type);
  if (progress.stage == "download") {
    // A missing percentage counts as 0. With a scale of 0.18, 50 percent is shown as 9.
    const double p = progress.percent.value_or(0) * progress_scale_;
    SetProgressText(fmt::format(kDownloadText, p, name), p);
  } else if (progress.stage == "install") {
    // The bar rests at the end of the engine's share while it installs: 18 with an app to follow,
    // 100 without.
    SetProgressText(fmt::format(kInstallText, name), progress_scale_ * 100);
  } else if (progress.stage == "complete") {
    if (!config.app_id.empty() && config.install_priority == 1) {
      // The engine is in place; the store installs the app now and reports
      // through its messages.
      tool::LaunchInstallAndNotice(tool::StoreChannel(), config.app_id, config.app_type, tool::ApkChannel());
      // A second "complete" must not start another waiter: assigning to a std::thread that is
      // still joinable ends the process.
      if (!store_waiter_.joinable()) store_waiter_ = std::thread([this] { WaitForStore(); });
      return;
    }
    // In state 3 the completion has been dealt with, and running it again would repeat the
    // shortcuts and the launch.
    if (global_config::ThisRun().ui_card_state() != 3) {
      if (global_config::ThisRun().ui_card_state() == 2) SwitchCard(2, 3);
      global_config::ThisRun().set_ui_card_state(3);
    }
  } else if (progress.stage == "error") {
    success_ = false;
    ShowError();
    ReportInstallerErrorEvent();
  }
}

void InstallWindow::ShowError() {
  const int32_t code = global_config::ThisRun().error_code();
  // Codes 1, 2 and 6 are worded as network failures; any other code gets the general text.
  installing_precent_label_->SetText(code == 1 || code == 2 || code == 6 ? "网络下载失败，请检查网络后重新安装"
                                                                         : "安装失败，请重试");
  installing_precent_label_->SetTextColor(kErrorTextColor);
  // What the network check found after the failure, one line under the
  // error text in place of the brand line.
  const global_config::NetworkVerdict verdict = global_config::ThisRun().network_verdict();
  if (!verdict.advice.empty() && verdict.code != "none") {
    installing_brand_hint_->SetText(verdict.advice);
    installing_brand_hint_->SetTextColor(kErrorTextColor);
  }
}

void InstallWindow::HandleAppState(const AppInstallState& s) {
  global_config::GlobalConfig& config = Config();
  const std::string name = s.is_installing_engine ? "虚拟化组件" : config.display_name;
  if (s.state == "app_downloading") {
    // Progress that cannot be read as a fraction leaves text and bar as they are.
    const std::optional<double> f = ReadProgress(s.progress);
    if (!f) {
      Log("Json parse error, please check InstallerAppInstallState, progress \"{}\" is not a fraction from 0 to 1",
          s.progress);
      return;
    }
    // Maps the app's fraction onto the part of the bar the engine left: with a scale of 0.18, 0
    // gives 18, 0.5 gives 59 and 1 gives 100.
    const double v = (1 - progress_scale_) * *f * 100 + progress_scale_ * 100;
    SetProgressText(fmt::format(kDownloadText, v, name), v);
  } else if (s.state == "app_download_complete") {
    SetProgressText(config.app_type == 1 ? "正在启动虚拟化组件，请稍后..." : fmt::format(kDownloadText, 100.0, name));
  } else if (s.state == "app_install_start" || s.state == "app_installing") {
    SetProgressText(fmt::format(kInstallText, name));
  } else if (s.state == "app_install_complete") {
    SwitchCard(global_config::ThisRun().ui_card_state(), 3);
  } else if (s.state == "app_download_error" || s.state == "app_install_error") {
    success_ = false;
    // The engine is in place even though the app failed, so the run still goes through the
    // completion, with success_ false. Clearing the priority keeps a later "complete" from handing
    // the app to the store again.
    config.install_priority = 0;
    SwitchCard(global_config::ThisRun().ui_card_state(), 3);
  } else if (s.state == "app_download_pause" || s.state == "app_download_removed" || s.state == "velnora_store_exit") {
    success_ = false;
    // These states close the window without RunCompletion, so this branch makes no shortcuts and
    // starts no store client.
    CloseWindow(1);
  } else {
    return;
  }
  Log("store state {}: {}", s.state, installing_precent_label_->GetText());
}

void InstallWindow::WaitForStore() {
  std::unique_lock<std::mutex> lock(stop_mu_);
  // True after five full seconds, false as soon as stopping_ is set. The wait releases stop_mu_
  // while it sleeps, which lets StopWorkers set the flag.
  auto pause = [&] { return !stop_cv_.wait_for(lock, std::chrono::seconds(5), [&] { return stopping_; }); };
  // With the pause inside the loop, the first look for the process comes about ten seconds after
  // the launch. Without that delay, a store client still starting up would be taken for one that
  // has ended.
  if (!pause()) return;
  for (;;) {
    if (global_config::ThisRun().install_cancelled()) return;
    if (!pause()) return;
    if (!tool::FindProcess(kStoreImage)) break;
  }
  // Released before the task is queued, so StopWorkers can take stop_mu_ without waiting for that.
  lock.unlock();
  Log("the store client has ended, completing the install");
  tasks_.Run([this] {
    Config().install_priority = 0;  // on the window thread, which reads it
    if (global_config::ThisRun().ui_card_state() == 2) SwitchCard(2, 3);
    global_config::ThisRun().set_ui_card_state(3);
  });
}

void InstallWindow::Notify(ui::TNotifyUI& msg) {
  if (msg.sType == "click") {
    OnClick(msg.pSender);
  } else if (msg.sType == "timer") {
    if (msg.wParam == kCarouselTimerId) carousel_.Next();
  } else if (msg.sType == kZvConfigLoaded && msg.pSender == feedback_label_) {
    std::lock_guard<std::mutex> lock(group_mu_);
    // The group moves from the slot the fetch thread fills to group_, which the window's own code
    // reads without a lock.
    if (pending_group_) {
      group_ = std::move(*pending_group_);
      pending_group_.reset();
    }
    feedback_label_->SetText(FillTemplate(feedback_template_, group_.group_number));
  }
}

void InstallWindow::OnClick(ui::CControlUI* sender) {
  // Named before any handler runs, because a handler can change the state and the click belongs to
  // the card it was made on.
  const std::string card = ev::CardName(global_config::ThisRun().ui_card_state());
  if (sender == close_btn_) {
    ev::Click(card, "close_btn");
    ConfirmQuit(card);
  } else if (sender == mini_btn_) {
    ev::Click(card, "mini_btn");
    SendMessage(ui::WM_SYSCOMMAND, ui::SC_MINIMIZE);
  } else if (sender == install_btn_) {
    OnInstallButton();
  } else if (sender == authorize_option_ || sender == start_menu_option_ || sender == desktop_link_option_ ||
             sender == auto_start_option_) {
    OnOptionClick(static_cast<ui::COptionUI*>(sender));
  } else if (sender == agreement_label_ || sender == policy_label_) {
    ev::Click(ev::kStartCard, "terms_label");
    OpenPolicyLink(sender);
  } else if (sender == expand_btn_ || sender == expand_label_) {
    ev::Click(ev::kStartCard, "expand_btn");
    // Toggles between cards 0 and 1. From card 2 or 3 the target is 0, a pair SwitchCard ignores.
    SwitchCard(global_config::ThisRun().ui_card_state(), global_config::ThisRun().ui_card_state() == 0 ? 1 : 0);
  } else if (sender == browse_btn_) {
    OnClickButtonBrowse();
  } else if (sender == complete_btn_) {
    RunCompletion(false);
  } else if (const int dot = carousel_.DotIndex(sender); dot >= 0) {
    // Jumps straight to that picture; the timer keeps running and carries on from there.
    carousel_.ShowCarouselImage(dot);
  } else if (sender == feedback_icon_ || sender == feedback_label_) {
    FeedbackTipBox::Show(this, group_);
  }
}

}  // namespace wrapper
