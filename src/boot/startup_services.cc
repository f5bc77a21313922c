#include "boot/startup_services.h"

namespace boot {

void InitReporter() {}
bool RunSelfUpdate() { return false; }
void RegisterCrashLogger() {}
void LoadSkinArchive() {}
bool InitCom() { return true; }
void UninitCom() {}
void StartMessaging() {}
void StopMessaging() {}
void ShutdownTelemetry() {}
void ReportInstallerError() {}
void ShowAnotherInstallerRunning() {}
void StartEnvStatusReport() {}
void WriteDeviceId() {}

}  // namespace boot
