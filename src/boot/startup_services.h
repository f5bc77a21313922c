// The services Initialize starts and Uninitialize stops around a run: the
// messaging receiver (client type 10008), the device identifier, the
// telemetry reporter, the self-update, the crash logger, the skin and the
// "another installer" box. COM has nothing to do on this platform.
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
// Receives as client type 10008 (Global channel when elevated, else Local).
void StartMessaging();
// Stops the receiver, waiting at most 4000 ms.
void StopMessaging();
// Joins the "env_status" thread, then flushes and stops the telemetry
// client (bounded by its stop wait).
void ShutdownTelemetry();
// Report of the installer error event with the error fields of the record.
void ReportInstallerError();
// The box telling the user another installer runs, then the running
// installer's window brought to the front.
void ShowAnotherInstallerRunning();
// Starts the "env_status" report on its own thread (joined by
// ShutdownTelemetry).
void StartEnvStatusReport();
// Writes the device identifier as "svid" under the product's Env key.
void WriteDeviceId();

}  // namespace boot
