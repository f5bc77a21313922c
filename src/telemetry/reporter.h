// The one door through which the program sends telemetry events. InitReporter
// configures the telemetry client with the SDK configuration, the static
// common parameters (computed once) and the dynamic ones (computed again for
// every event); Report sends one event; ReportEnvStatus sends the machine's
// virtualisation state once per run.
//
// The machine facts come from the probe modules, which sit beside this one:
// the start-up code hands them in as ReporterProbes. Every function in it
// may be called from any thread (the dynamic parameters run on the
// reporting thread) and must be cheap after its first call.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "telemetry/tollex_client.h"

namespace telemetry {

struct ReportGraphics {
  std::string type, vendor, opengl_version, driver_version, driver_date;
  std::string second_type, second_vendor, second_driver_version, second_driver_date;
  int card_count = 0;
};

struct ReporterProbes {
  std::function<std::string()> architecture;  // "x64", ...
  std::function<std::string()> locale;        // "zh-CN"
  std::function<std::string()> os_version;    // "10.0.19045"
  std::function<int()> physical_memory_gb;
  // Vendor code (0 unknown, 1 Intel, 2 AMD, 3 other) and brand text.
  std::function<int(std::string* brand)> cpu_brand_and_vendor;
  std::function<std::string()> dpi;         // "1.00"; "0.00" without a screen
  std::function<std::string()> resolution;  // "1920x1080"
  std::function<int()> hypervisor_present;  // tri-state
  std::function<int()> vt_support;          // tri-state
  std::function<bool()> vt_firmware_enabled;
  std::function<bool()> slat_present;  // second-level address translation (EPT/NPT)
  std::function<std::string()> base_board_vendor;
  // A hand-over value ("HyperVState", "VtState") when present.
  std::function<std::optional<int32_t>(const char* name)> hand_over_value;
  std::function<std::string()> stored_ximor_id;  // the "Q36" setting
  std::function<int()> vdi_disc_type;
  std::function<int()> cpu_special_instruction;
  std::function<unsigned()> security_software_type;
  std::function<ReportGraphics()> graphics;
  // Starts the one-time machine-probe thread.
  std::function<void()> start_machine_probe;
};

// The SDK configuration of this product.
SdkConfig BuildSdkConfig();
EventParams BuildStaticParams(const ReporterProbes& probes);
DynamicParams BuildDynamicParams(const ReporterProbes& probes);

// Configures the client; starts the machine-probe thread once per process.
void InitReporter(ReporterProbes probes);
// Any thread; returns at once and never fails. Until the first report has
// been handed to the client, each report goes there on its own thread.
void Report(const std::string& event_code, const EventParams& params);
// The "env_status" event for a source ("VelnoraInstaller.exe").
EventParams EnvStatusParams(const std::string& source, const ReporterProbes& probes);
void ReportEnvStatus(const std::string& source);
// Waits for the first-report threads, then stops the client (bounded by
// the stop wait). After it Report does nothing.
void ShutdownReporter();

}  // namespace telemetry
