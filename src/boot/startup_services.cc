#include "boot/startup_services.h"

#include "common/product_settings.h"
#include "env/machine_probe.h"
#include "ipc/ipc_context.h"
#include "device_id/device_id.h"

namespace boot {
namespace {

constexpr int32_t kInstallerClientType = 10008;

}  // namespace

// Seam: the telemetry client adds the reporter; the one-time machine probe
// it starts runs already.
void InitReporter() { env::StartMachineProbeThread(); }

// Seam: filled by the installer's self-update.
bool RunSelfUpdate() { return false; }
// Seam: filled by feedback and crash handling.
void RegisterCrashLogger() {}
// Seam: filled by the window toolkit (the skin archive resource).
void LoadSkinArchive() {}
// Nothing to do on this platform: the emulated machine has no COM.
bool InitCom() { return true; }
void UninitCom() {}
void StartMessaging() {
  ipc::Ipc().set_client_type(kInstallerClientType);
  ipc::Ipc().StartReceiver();
}

void StopMessaging() { ipc::Ipc().Stop(); }
// Seam: filled by the telemetry client.
void ShutdownTelemetry() {}
// Seam: filled by the telemetry client (the installer error event).
void ReportInstallerError() {}
// Seam: filled by the window toolkit's message box.
void ShowAnotherInstallerRunning() {}
// Seam: filled by the telemetry client (the "env_status" report).
void StartEnvStatusReport() {}
void WriteDeviceId() {
  const std::string id = device_id::GetDeviceId();
  const std::string key = common::ProductSettings::Instance().EnvKey();
  common::ProductSettings::RegSetString(platform::Hive::kLocalMachine, key, "svid", id);
  common::ProductSettings::RegSetString(platform::Hive::kCurrentUser, key, "svid", id);
}

}  // namespace boot
