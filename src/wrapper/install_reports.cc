#include "wrapper/install_reports.h"

#include "common/logger.h"
#include "global_config/global_config.h"

namespace wrapper {

void ReportCommonAction(std::string_view state) { Log("report common_action, state {}", state); }

void ReportInstallerErrorEvent() {
  const global_config::GlobalConfig& config = global_config::Config();
  Log("report installer error, error_code {}, details {} {} {} {}, message {}", config.error_code.load(),
      config.detail_code_0.load(), config.detail_code_1.load(), config.detail_code_2.load(),
      config.detail_code_3.load(), config.error_message);
}

}  // namespace wrapper
