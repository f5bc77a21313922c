// The telemetry reports of the front ends: each logs one line and reports
// its event with the install parameters (app, channel, build, installer
// version, source, whether the product is new, experiment).
#pragma once

#include <string_view>

#include "telemetry/tollex_client.h"

namespace wrapper {

// Adds the install parameters every front-end event ends with.
void AddInstallParams(telemetry::EventParams* params);

// "common_action" with "state" (start, complete) and the common UI-event
// parameters.
void ReportCommonAction(std::string_view state);
// The installer error event ("dt_error") with the error fields of
// GlobalConfig.
void ReportInstallerErrorEvent();
// "installer_update" with "update_step" and "result" ("1" or "0"): the
// self-update's outcome at start-up.
void ReportInstallerUpdate(int step, bool result);

}  // namespace wrapper
