// The services Initialize starts and Uninitialize stops around a run whose
// modules arrive later (reporter, self-update, crash logger, skin, COM,
// messaging receiver, telemetry shutdown, the "another installer" box). Each
// is called in its place and order and does nothing yet: these are the seams
// those modules plug into.
#pragma once

namespace boot {

void InitReporter();
// True when a newer installer was started and this one must end.
bool RunSelfUpdate();
void RegisterCrashLogger();
void LoadSkinArchive();
// False when COM could not be initialised (logged by the caller).
bool InitCom();
void UninitCom();
void StartMessaging();
void StopMessaging();
void ShutdownTelemetry();
// Report of the installer error event with the error fields of the record.
void ReportInstallerError();
// The box telling the user another installer runs, then the running
// installer's window brought to the front.
void ShowAnotherInstallerRunning();
// Starts the "env_status" report on a detached thread.
void StartEnvStatusReport();
// Writes the device identifier as "svid" under the product's Env key.
void WriteDeviceId();

}  // namespace boot
