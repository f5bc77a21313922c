#include "tool/feedback.h"

#include "common/logger.h"
#include "platform/process.h"

namespace tool {

void JoinFeedbackGroup(const std::string& join_link, bool with_diagnosis) {
  const long result = platform::OpenUrl(join_link);
  common::Log("open feedback group link {}, result: {}, with diagnosis: {}", join_link, result, with_diagnosis);
  // The diagnosis archive, its upload and the clipboard text are the
  // diagnosis module's; until it is linked in, joining opens the link only.
}

}  // namespace tool
