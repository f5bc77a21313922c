// Seams to modules that arrive with later work: the toast shown when a
// download starts. Until then it only writes a log line.
#pragma once

#include <string_view>

namespace impl {

// Two lines of text in a desktop notification.
void ShowInstallTipsToast(std::string_view title, std::string_view text);

}  // namespace impl
