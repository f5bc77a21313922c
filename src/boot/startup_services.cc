#include "boot/startup_services.h"

#include "common/logger.h"
#include "common/product_settings.h"
#include "env/machine_probe.h"
#include "ipc/ipc_context.h"
#include "platform/resource.h"
#include "telemetry/device_id.h"
#include "tool/feedback.h"
#include "ui/window.h"
#include "wrapper/tiny_message_box.h"

namespace boot {
namespace {

constexpr int32_t kInstallerClientType = 10008;

}  // namespace

// The reporter itself is a seam until its module lands; the one-time
// machine probe it starts runs already.
void InitReporter() { env::StartMachineProbeThread(); }

// Seams until their modules land.
bool RunSelfUpdate() { return false; }
void RegisterCrashLogger() {}
// The windows read their layouts and pictures from the skin archive the
// installer carries; without it every window ends at its layout load.
void LoadSkinArchive() {
  const auto zip = platform::FindModuleResource("ZIPRES", 102);
  if (!ui::CPaintManagerUI::SetResourceZip(zip.data(), zip.size()))
    common::Log("the skin archive (ZIPRES 102, {} bytes) cannot be read", zip.size());
}
bool InitCom() { return true; }
void UninitCom() {}
void StartMessaging() {
  ipc::Ipc().set_client_type(kInstallerClientType);
  ipc::Ipc().StartReceiver();
}

void StopMessaging() { ipc::Ipc().Stop(); }
void ShutdownTelemetry() {}
void ReportInstallerError() {}
void ShowAnotherInstallerRunning() {
  wrapper::TinyMessageBox::Show(nullptr, "下载提示", "检测到有另一安装进程运行中。", tool::FeedbackGroupInfo{}, "确认", "");
  if (!ui::ShowWindowOfClass("velnora_install")) common::Log("no installer window to bring to the front");
}
void StartEnvStatusReport() {}
void WriteDeviceId() {
  const std::string id = telemetry::GetDeviceId();
  const std::string key = common::ProductSettings::Instance().EnvKey();
  common::ProductSettings::RegSetString(platform::Hive::kLocalMachine, key, "svid", id);
  common::ProductSettings::RegSetString(platform::Hive::kCurrentUser, key, "svid", id);
}

}  // namespace boot
