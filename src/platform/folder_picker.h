// The desktop's folder picker ("browse for folder"): shown over the
// caller's window, it answers the chosen folder as a Windows path, or
// nothing when the user cancels or no picker can be shown.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Blocks until the picker closes. title may be empty; the picker opens in
// start_folder (a Windows path) when it names an existing folder.
std::optional<std::string> BrowseForFolder(std::string_view title, std::string_view start_folder = {});

}  // namespace platform
