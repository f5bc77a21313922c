#include "boot/startup_services.h"

#include "common/product_settings.h"
#include "env/machine_probe.h"
#include "ipc/ipc_context.h"
#include "device_id/device_id.h"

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
void LoadSkinArchive() {}
bool InitCom() { return true; }
void UninitCom() {}
void StartMessaging() {
  ipc::Ipc().set_client_type(kInstallerClientType);
  ipc::Ipc().StartReceiver();
}

void StopMessaging() { ipc::Ipc().Stop(); }
void ShutdownTelemetry() {}
void ReportInstallerError() {}
void ShowAnotherInstallerRunning() {}
void StartEnvStatusReport() {}
void WriteDeviceId() {
  const std::string id = device_id::GetDeviceId();
  const std::string key = common::ProductSettings::Instance().EnvKey();
  common::ProductSettings::RegSetString(platform::Hive::kLocalMachine, key, "svid", id);
  common::ProductSettings::RegSetString(platform::Hive::kCurrentUser, key, "svid", id);
}

}  // namespace boot
