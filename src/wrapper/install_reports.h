// Seams to the telemetry reports the front ends send; they arrive with the
// reporter. Until then each writes one log line.
#pragma once

#include <string_view>

namespace wrapper {

// "common_action" with "state" (start, complete) and the common UI-event
// parameters.
void ReportCommonAction(std::string_view state);
// The installer error event with the error fields of GlobalConfig.
void ReportInstallerErrorEvent();

}  // namespace wrapper
