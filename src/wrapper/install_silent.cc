#include "wrapper/install_silent.h"

#include "common/logger.h"
#include "common/product_settings.h"
#include "global_config/global_config.h"
#include "global_config/run_state.h"
#include "platform/registry.h"
#include "tool/launch_market.h"
#include "tool/shell_integration.h"
#include "wrapper/install_reports.h"

namespace wrapper {

InstallSilent::~InstallSilent() { DetachControl(); }

int32_t InstallSilent::Exec() {
  global_config::GlobalConfig& config = global_config::Config();
  ReportCommonAction("start");
  global_config::ThisRun().set_ui_card_state(0);
  // A bundle is made whatever this machine has installed.
  if (common::ProductSettings::Instance().IsInstalled() && config.make_bundle.empty()) {
    Log("engine already installed, nothing to download");
    OnInstallNotify(impl::StageProgress("complete"));
    return global_config::ThisRun().error_code();
  }
  global_config::ThisRun().set_ui_card_state(2);
  impl::InstallImpl* driver = install();
  const int32_t result = driver ? driver->Run() : 0;
  // Shortcuts only for an install that completed: after a failure or a
  // cancel they would point at a launcher that is not there.
  if (!success_ || !completed_) {
    Log("install did not complete (result {}), no shortcuts", result);
    return global_config::ThisRun().error_code();
  }
  // A download-only run installed nothing a shortcut could point at.
  if (config.install_action == 1) return global_config::ThisRun().error_code();
  if (config.create_desktop_link == 1 && !tool::CreateDesktopShortcut()) Log("desktop shortcut not created");
  if (config.create_start_menu_link == 1 && !tool::CreateStartMenuShortcut()) Log("start menu shortcut not created");
  return global_config::ThisRun().error_code();
}

void InstallSilent::OnInstallNotify(impl::InstallProgress progress) {
  if (progress.stage == "complete") {
    OnComplete();
  } else if (progress.stage == "error") {
    success_ = false;
    ReportInstallerErrorEvent();
    Exit(0);
  }
}

void InstallSilent::OnComplete() {
  global_config::GlobalConfig& config = global_config::Config();
  completed_ = true;
  if (config.install_action == 1) {
    // Packages downloaded for a later install: no product is there yet to
    // mark, start or link to.
    global_config::ThisRun().set_ui_card_state(3);
    ReportCommonAction("complete");
    Exit(0);
    return;
  }
  // A failed write is ignored: the marker only tells other programs that a
  // silent install ran here.
  if (platform::reg::CreateKey(platform::Hive::kLocalMachine, kMarkerKey) != 0) Log("marker key not created");
  global_config::ThisRun().set_ui_card_state(3);
  ReportCommonAction("complete");
  if (config.pullup_type == 0) {
    tool::DirectlyLaunchMarket();  // only its "PullupType::kNone" log line
  } else if (!config.client_pseudo_protocol.empty()) {
    tool::OpenStoreUrl(config.client_pseudo_protocol, false);
  } else if (!config.app_id.empty()) {
    tool::LaunchMarketWithApp();
  } else {
    tool::DirectlyLaunchMarket();
  }
  Exit(0);
}

}  // namespace wrapper
