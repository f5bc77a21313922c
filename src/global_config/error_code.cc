/*
 * Stores a failure in the config and resets it again; recording merges over what is there, so
 * fields from an earlier failure stay unless the new one sets them.
 */
#include "global_config/error_code.h"

#include "global_config/global_config.h"

namespace global_config {

void RecordError(GlobalConfig& config, ErrorCode code, const ErrorDetails& details) {
  config.error_code = code;
  if (details.detail_0) config.detail_code_0 = *details.detail_0;
  if (details.detail_1) config.detail_code_1 = *details.detail_1;
  if (details.detail_2) config.detail_code_2 = *details.detail_2;
  if (details.detail_3) config.detail_code_3 = *details.detail_3;
  if (details.message) config.error_message = *details.message;
  if (details.message_1) config.error_message_1 = *details.message_1;
  if (details.message_2) config.error_message_2 = *details.message_2;
}

void ClearError(GlobalConfig& config) {
  // The three messages are left as they are; only the code and the four details return to zero.
  config.error_code = kErrorNone;
  config.detail_code_0 = 0;
  config.detail_code_1 = 0;
  config.detail_code_2 = 0;
  config.detail_code_3 = 0;
}

}  // namespace global_config
