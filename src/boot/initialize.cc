#include "boot/initialize.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "boot/firewall_rule.h"
#include "boot/front_ends.h"
#include "boot/single_instance.h"
#include "boot/startup_services.h"
#include "common/background_tasks.h"
#include "common/logger.h"
#include "common/product_settings.h"
#include "env/default_folders.h"
#include "global_config/global_config.h"
#include "global_config/run_state.h"
#include "impl/install.h"
#include "impl/install_journal.h"
#include "impl/run_outputs.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace boot {
namespace {

constexpr char kFirewallRuleName[] = "Velnora Installer";
constexpr char kInstallerImage[] = "VelnoraInstaller.exe";

// Another installer holds the mark: record 101 and tell the user (unless
// silent). The process then exits with 0.
void OnAnotherInstallerRunning() {
  global_config::ThisRun().RecordError(global_config::kErrorAnotherInstaller);
  Log("another installer is running, error code {}", global_config::ThisRun().error_code());
  if (global_config::Config().install_mode != 2) ShowAnotherInstallerRunning();
  ReportInstallerError();
}

}  // namespace

bool Initialize() {
  common::Logger::Instance().Start("velnora_install");
  common::ProductSettings& settings = common::ProductSettings::Instance();
  settings.Init(common::kProductName);
  global_config::GlobalConfig& config = global_config::Config();
  config.Init(env::ChooseDefaultFolders());
  AddFirewallRule(kFirewallRuleName, platform::ModuleFileName());
  InitReporter();
  if (!config.disable_self_update && RunSelfUpdate()) {
    Log("self update, exit...");
    return false;
  }
  RegisterCrashLogger();
  LoadSkinArchive();
  if (!InitCom()) Log("fatal: CoInitializeEx fail");
  StartMessaging();

  if (!settings.IsInstalled()) {
    bool running = false;
    if (config.install_action == 1) {
      running = AcquireNamedMutex(fmt::format("{}-{}", config.channel_id, kInstallerImage), true);
    } else {
      running = AcquireNamedMutex(kInstallerImage, true);
    }
    if (running) {
      OnAnotherInstallerRunning();
      return false;
    }
  }

  std::error_code ec;
  std::filesystem::remove_all(platform::HostPath(settings.TempFolder(common::kTempInstallResources)), ec);
  return true;
}

namespace {

// A failed install removed the product key, but the probes run beside the
// install and hand their values over under that key: one that wrote after
// the failure made the key again. With every probe and report ended, the
// removal is made to hold.
void KeepFailedInstallUnregistered() {
  if (!global_config::ThisRun().product_key_removed()) return;
  const std::string& key = common::ProductSettings::Instance().product_key();
  if (platform::reg::OpenKey(platform::Hive::kLocalMachine, key) != platform::kErrorSuccess) return;
  Log("a probe wrote under the product key after the failed install; removing it again");
  common::ProductSettings::DeleteKeyTree(key);
}

}  // namespace

void Uninitialize() {
  StopMessaging();
  // Probes and reports still running end here, while everything they use
  // is alive; none may outlive main.
  common::StopBackgroundTasks();
  UninitCom();
  RemoveFirewallRule(kFirewallRuleName);
  ShutdownTelemetry();
  KeepFailedInstallUnregistered();
  common::Logger::Instance().Stop();
}

namespace {

// The run between curl's global set-up and clean-up.
int RunInitialized(bool curl_ready) {
  if (!Initialize()) {
    impl::EndRunOutputs(0, false);
    Uninitialize();
    return 0;
  }
  impl::BeginRunOutputs();
  if (!curl_ready) Log("curl_global_init failed");
  WriteDeviceId();
  StartEnvStatusReport();
  global_config::GlobalConfig& config = global_config::Config();
  std::shared_ptr<wrapper::InstallWrapper> front_end = ChooseFrontEnd(config);
  // The driver hears back through a weak reference; the front end owns it.
  auto install = std::make_unique<impl::Install>(std::weak_ptr<impl::IInstallNotify>(front_end));
  front_end->SetInstall(std::move(install));
  front_end->Exec();
  impl::journal::ClearIfCompleted();
  impl::EndRunOutputs(global_config::ThisRun().error_code(), true);
  Uninitialize();
  const int exit_code = global_config::ThisRun().error_code();
  front_end.reset();  // destroys the driver and its downloader
  return exit_code;
}

}  // namespace

int RunInstaller() {
  // libcurl's global state, once per process, before any thread exists.
  const bool curl_ready = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
  const int exit_code = RunInitialized(curl_ready);
  if (curl_ready) curl_global_cleanup();
  return exit_code;
}

}  // namespace boot
