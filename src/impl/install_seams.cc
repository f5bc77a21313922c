/*
 * Writes the notification's title and text to the log, showing nothing on screen.
 */
#include "impl/install_seams.h"

#include "common/logger.h"

namespace impl {

void ShowInstallTipsToast(std::string_view title, std::string_view text) {
  Log("toast not available yet: {} / {}", title, text);
}

}  // namespace impl
