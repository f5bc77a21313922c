/*
 * Builds the installer's telemetry events. Each report function fills its own fields, has
 * AddInstallParams add the shared ones, writes a log line and hands the result to
 * telemetry::Report. The values come from the global configuration, the product settings and the
 * current run's state, so they are those at the moment of the call.
 */
#include "wrapper/install_reports.h"

#include <string>

#include "common/logger.h"
#include "common/product_settings.h"
#include "global_config/global_config.h"
#include "global_config/run_state.h"
#include "telemetry/reporter.h"

namespace wrapper {
// Writes into the caller's params, which must not be null. The values go out as text, and
// new_install is the inverse of IsInstalled: "1" while the product is not installed.
void AddInstallParams(telemetry::EventParams* params) {
  const global_config::GlobalConfig& config = global_config::Config();
  (*params)["appid"] = config.app_id;
  (*params)["apptype"] = std::to_string(config.app_type);
  (*params)["channel_id"] = std::to_string(config.channel_id);
  (*params)["build_id"] = std::to_string(config.build_id);
  (*params)["installer_version"] = config.version;
  (*params)["from_source"] = config.from_source;
  (*params)["new_install"] = common::ProductSettings::Instance().IsInstalled() ? "0" : "1";
  (*params)["exp_id"] = config.exp_id;
}

void ReportCommonAction(std::string_view state) {
  telemetry::EventParams params{{"state", std::string(state)}};
  // Added after the event's own fields, so an event field should not reuse one of the shared
  // names, or it would be overwritten.
  AddInstallParams(&params);
  Log("report common_action, state {}", state);
  telemetry::Report("common_action", params);
}

void ReportInstallerErrorEvent() {
  const global_config::RunState& run = global_config::ThisRun();
  // One copy of the record feeds both the event and the log line, so the two agree even if the
  // run's error changes in between.
  const global_config::ErrorRecord e = run.error();
  // The page and card are fixed, whatever the window shows. The duration is divided by 10000
  // before sending: 50000 goes out as "5".
  telemetry::EventParams params{
      {"page_id", "popup_install"},
      {"card_id", "installing_card"},
      {"current_component", run.current_component()},
      {"error_code", std::to_string(e.error_code)},
      {"detail_code_0", std::to_string(e.detail_code_0)},
      {"detail_code_1", std::to_string(e.detail_code_1)},
      {"detail_code_2", std::to_string(e.detail_code_2)},
      {"detail_code_3", std::to_string(e.detail_code_3)},
      {"error_message", e.error_message},
      {"error_message_1", e.error_message_1},
      {"error_message_2", e.error_message_2},
      {"duration_time", std::to_string(run.install_duration() / 10000)},
  };
  AddInstallParams(&params);
  // The log line carries the codes and the first message; error_message_1 and error_message_2 go
  // only into the event.
  Log("report installer error, error_code {}, details {} {} {} {}, message {}", e.error_code, e.detail_code_0,
      e.detail_code_1, e.detail_code_2, e.detail_code_3, e.error_message);
  telemetry::Report("dt_error", params);
}

void ReportInstallerUpdate(int step, bool result) {
  // The step is sent as decimal text and the result as "1" or "0", the same form new_install has.
  telemetry::EventParams params{{"update_step", std::to_string(step)}, {"result", result ? "1" : "0"}};
  AddInstallParams(&params);
  Log("report installer_update, step {}, result {}", step, result ? 1 : 0);
  telemetry::Report("installer_update", params);
}

}  // namespace wrapper
