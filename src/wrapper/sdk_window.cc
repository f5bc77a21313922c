/*
 * Asks whether to install an app, then follows the install on one progress line. The constructor
 * fetches the app's name and icon, so they are ready when InitWindow fills the labels. StartAction
 * takes one of two paths: with the product installed it leaves the work to the store client,
 * otherwise it starts the driver. Driver notifications and store messages are both queued to the
 * window's thread, where the final one leads to Complete, which closes the window through Exit.
 */
#include "wrapper/sdk_window.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/http/http_curl.h"
#include "common/http/http_response.h"
#include "common/logger.h"
#include "common/product_settings.h"
#include "global_config/global_config.h"
#include "global_config/run_state.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "tool/launch_market.h"
#include "tool/shell_integration.h"
#include "tool/store_query.h"
#include "wrapper/install_window.h"
#include "wrapper/tiny_message_box.h"

namespace wrapper {
namespace {

constexpr char kSdkMark[] = "pcqvr.sdk.mark";

global_config::GlobalConfig& Config() { return global_config::Config(); }
bool ProductInstalled() { return common::ProductSettings::Instance().IsInstalled(); }

}  // namespace

std::string SdkStateName(const AppInstallState& state, const std::string& app_name) {
  if (!state.is_installing_engine) return app_name;
  // Without an app type the engine part is the virtualisation component.
  const int64_t type = state.app_type.value_or(0);
  // A missing type has become 0, which is neither 2 nor 3, so it gives the second name.
  return type == 2 || type == 3 ? "Wenlo小程序组件" : "虚拟化组件";
}

SdkWindow::SdkWindow(ipc::IpcContext& ipc) : InstallerWindow(ipc) { FetchAppDetails(); }

SdkWindow::~SdkWindow() {
  // The base destructor makes the same two calls, but by then this class's members and overrides
  // are gone, while the driver's thread could still call OnInstallNotify.
  DetachWindow();
  JoinDriver();
}

void SdkWindow::FetchAppDetails() {
  global_config::GlobalConfig& config = Config();
  // Without an app id, or when the query fails, the configured name stays as it is and icon_path_
  // stays empty.
  if (config.app_id.empty()) return;
  const std::optional<tool::AppDetail> detail = tool::QueryAppDetail(config.app_id);
  if (!detail) return;
  // Stored in the shared configuration, where WindowTitle picks it up for this window's texts.
  config.display_name = detail->app_name;
  // The app id names the icon file: one that could climb out of the
  // folder gets no icon.
  const std::optional<std::string> icon = platform::ChildPath(
      common::ProductSettings::Instance().TempFolder(common::kTempInstallResources), config.app_id + ".png");
  if (!icon) {
    Log("app id {} cannot name a file, no icon", config.app_id);
    return;
  }
  icon_path_ = *icon;
  std::error_code ec;
  // A failure here is not checked on its own; it shows when the downloaded file is looked for
  // below.
  std::filesystem::create_directories(platform::HostPath(icon_path_).parent_path(), ec);
  const common::HttpResponse r = common::CurlDownload(detail->icon, icon_path_);
  // A good response alone is not enough: the icon must also exist as a regular file before a label
  // may use it.
  if (!common::HttpSucceeded(r) || !std::filesystem::is_regular_file(platform::HostPath(icon_path_), ec)) {
    Log("app icon {} not downloaded (http {}, error {})", detail->icon, r.http_code, r.error_code);
    // The empty path makes InitWindow leave the label without an image.
    icon_path_.clear();
  }
}

int32_t SdkWindow::Exec() {
  global_config::GlobalConfig& config = Config();
  constexpr ui::DWORD kStyle = ui::WS_POPUP | ui::WS_VISIBLE | ui::WS_CAPTION | ui::WS_SYSMENU |
                               ui::WS_CLIPSIBLINGS | ui::WS_CLIPCHILDREN;
  // Returning here leaves the driver unstarted, so there is no thread to join.
  if (!Create(nullptr, WindowTitle(), kStyle, 0)) return global_config::ThisRun().error_code();
  SetIcon(101);
  CenterWindow();
  // The question is skipped when the product is installed or install_mode is 1. StartAction
  // changes labels and cards, so it has to follow Create.
  if (ProductInstalled() || config.install_mode == 1) StartAction();
  BringToForeground();
  ShowModal();
  // The driver's thread must end before the error code is read, or the driver could still change
  // it.
  JoinDriver();
  return global_config::ThisRun().error_code();
}

void SdkWindow::BindControls() {
  InstallerWindow::BindControls();
  Bind(title_label_, "title_label");
  Bind(content_label_, "content_label");
  Bind(app_label_, "app_label");
  Bind(app_name_label_, "app_name_label");
  Bind(sdk_start_card_, "sdk_start_card");
  Bind(cancel_btn_, "cancel_btn");
  Bind(confirm_btn_, "confirm_btn");
  Bind(sdk_installing_card_, "sdk_installing_card");
}

void SdkWindow::InitWindow() {
  // The title and the line under it carry the app's name, which can be
  // longer than the window is wide: they end with an ellipsis in their
  // box rather than run on to the window's edge.
  for (ui::CLabelUI* label : {title_label_, content_label_}) label->SetAttribute("endellipsis", "true");
  const std::string name = WindowTitle();
  title_label_->SetText(fmt::format("是否安装【{}】", name));
  content_label_->SetText(fmt::format("电脑上运行【{}】需由{}提供移动应用引擎服务", name, "MorvaneQovira"));
  app_name_label_->SetText(name);
  if (!icon_path_.empty()) app_label_->SetBkImage(icon_path_);
}

// Notify passes the opposite of the option's state before the click: an option that was selected
// is about to be cleared, so the button is disabled.
void SdkWindow::SetConfirmEnabled(bool enabled) {
  confirm_btn_->SetEnabled(enabled);
  if (enabled) {
    confirm_btn_->SetNormalImage("img/sdk_confirm_btn_normal.png");
    confirm_btn_->SetHotImage("img/sdk_confirm_btn_hover.png");
    confirm_btn_->SetPushedImage("img/sdk_confirm_btn_hover.png");
  } else {
    // One image serves the three button states, so hovering or pressing shows no change while the
    // button is disabled.
    for (auto set : {&ui::CButtonUI::SetNormalImage, &ui::CButtonUI::SetHotImage, &ui::CButtonUI::SetPushedImage}) {
      (confirm_btn_->*set)("img/sdk_confirm_btn_disable.png");
    }
  }
  confirm_btn_->SetTextColor(enabled ? 0xFFFFFFFF : 0xFFA9A9A9);
}

void SdkWindow::StartAction() {
  const global_config::GlobalConfig& config = Config();
  // Both Exec and the confirm button lead here; the flag lets only the first call open the store
  // or start the driver.
  if (started_) return;
  started_ = true;
  // The same app name as the question: the app's name from the store's
  // details, or the product's own name when there is none.
  const std::string title = fmt::format("手机游戏【{}】安装中", WindowTitle());
  Log("{}", title);
  title_label_->SetText(title);
  content_label_->SetText(fmt::format("移动应用引擎服务由{}提供", "MorvaneQovira"));
  sdk_start_card_->SetVisible(false);
  sdk_installing_card_->SetVisible(true);
  if (ProductInstalled()) {
    // The engine is there: the store installs the app and reports back.
    if (!config.pseudo_protocol.empty()) tool::OpenStoreUrl(config.pseudo_protocol, false);
    // No driver runs on this path, so the window stays open until a store message completes it or
    // the user closes it.
    return;
  }
  StartDriver();
}

void SdkWindow::OnInstallNotify(impl::InstallProgress progress) {
  // Only the install stage and completion change this window; download
  // progress is not drawn here, so it costs the window's thread nothing.
  if (progress.stage != "install" && progress.stage != "complete") return;
  // The notification is moved into the task, which keeps it until the window's thread gets to it.
  tasks_.Run([this, progress = std::move(progress)] { HandleProgress(progress); });
}

void SdkWindow::HandleProgress(const impl::InstallProgress& progress) {
  if (progress.stage == "install") {
    // A notification without a percentage draws the bar at 0.
    SetProgressText(fmt::format("正在安装{}，请稍后...", ComponentDisplayName(progress.component_type)),
                    progress.percent.value_or(0));
  } else if (progress.stage == "complete") {
    Complete(true);
  }
}

void SdkWindow::HandleAppState(const AppInstallState& s) {
  const std::string name = SdkStateName(s, WindowTitle());
  if (s.state == "app_downloading") {
    // The progress is a fraction: 0.4567 shows as 45.67% with the bar at 45. One that cannot be
    // read counts as 1.0 and shows 100.00%.
    const double v = ReadProgress(s.progress).value_or(1.0) * 100;
    SetProgressText(fmt::format("{:.2f}% 正在下载{}，请稍后...", v, name), v);
  } else if (s.state == "app_download_complete") {
    // Only the text changes here; the bar keeps its last value.
    SetProgressText(fmt::format("正在安装{}，请稍后...", name));
  } else {
    return;
  }
  Log("store state {}: {}", s.state, installing_precent_label_->GetText());
  // A missing engine name becomes empty and so differs from "WenloApp", which completes the
  // window. A message that does carry that name leaves it open with the installing text.
  if (s.state == "app_download_complete" && s.engine_name.value_or("") != "WenloApp") {
    installing_progress_->SetValue(100);
    Complete(false);
  }
}

void SdkWindow::Complete(bool launch_store) {
  const global_config::GlobalConfig& config = Config();
  tool::SetMark(kSdkMark);
  // True comes from the driver path, where StartAction opened no store address; a store message
  // passes false because the store is already at work.
  if (launch_store && !config.pseudo_protocol.empty()) tool::OpenStoreUrl(config.pseudo_protocol, false);
  // A shortcut that cannot be created is only logged, and the window still closes.
  if (config.create_desktop_link != 0 && !tool::CreateDesktopShortcut()) Log("desktop shortcut not created");
  if (config.create_start_menu_link != 0 && !tool::CreateStartMenuShortcut()) Log("start menu shortcut not created");
  Exit(1);
}

void SdkWindow::Notify(ui::TNotifyUI& msg) {
  if (msg.sType != "click") return;
  ui::CControlUI* sender = msg.pSender;
  if (sender == close_btn_ || sender == cancel_btn_) {
    Exit(1);
  } else if (sender == authorize_option_) {
    // The click comes before the option flips.
    SetConfirmEnabled(!authorize_option_->IsSelected());
  } else if (sender == confirm_btn_) {
    StartAction();
  } else {
    // The result is ignored: a click on a control that is not a policy link does nothing.
    OpenPolicyLink(sender);
  }
}

}  // namespace wrapper
