#include "wrapper/install_reports.h"

#include <string>

#include "common/logger.h"
#include "common/product_settings.h"
#include "global_config/global_config.h"
#include "telemetry/reporter.h"

namespace wrapper {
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
  AddInstallParams(&params);
  Log("report common_action, state {}", state);
  telemetry::Report("common_action", params);
}

void ReportInstallerErrorEvent() {
  const global_config::GlobalConfig& config = global_config::Config();
  telemetry::EventParams params{
      {"page_id", "popup_install"},
      {"card_id", "installing_card"},
      {"current_component", config.current_component},
      {"error_code", std::to_string(config.error_code.load())},
      {"detail_code_0", std::to_string(config.detail_code_0.load())},
      {"detail_code_1", std::to_string(config.detail_code_1.load())},
      {"detail_code_2", std::to_string(config.detail_code_2.load())},
      {"detail_code_3", std::to_string(config.detail_code_3.load())},
      {"error_message", config.error_message},
      {"error_message_1", config.error_message_1},
      {"error_message_2", config.error_message_2},
      {"duration_time", std::to_string(config.install_duration.load() / 10000)},
  };
  AddInstallParams(&params);
  Log("report installer error, error_code {}, details {} {} {} {}, message {}", config.error_code.load(),
      config.detail_code_0.load(), config.detail_code_1.load(), config.detail_code_2.load(),
      config.detail_code_3.load(), config.error_message);
  telemetry::Report("dt_error", params);
}

void ReportInstallerUpdate(int step, bool result) {
  telemetry::EventParams params{{"update_step", std::to_string(step)}, {"result", result ? "1" : "0"}};
  AddInstallParams(&params);
  Log("report installer_update, step {}, result {}", step, result ? 1 : 0);
  telemetry::Report("installer_update", params);
}

}  // namespace wrapper
