// The desktop's folder picker ("browse for folder"): shown over the
// caller's window, it answers the chosen folder as a Windows path, a cancel,
// or that no picker could be shown at all (the caller then says so).
#pragma once

#include <string>
#include <string_view>

namespace platform {

struct FolderChoice {
  enum class Kind { kChosen, kCancelled, kNoPicker };
  Kind kind = Kind::kNoPicker;
  std::string folder;  // the Windows path, when chosen
};

// Blocks until the picker closes. title may be empty; the picker opens in
// start_folder (a Windows path) when it names an existing folder. The picker
// is what the person works with: where it is a program of its own, an
// elevated process starts it as the session's user.
FolderChoice BrowseForFolder(std::string_view title, std::string_view start_folder = {});

}  // namespace platform
