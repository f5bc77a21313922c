// The XDG desktop portal's file chooser, asked over the session's D-Bus for
// one folder. The folder picker uses it where a portal answers and falls
// back to a GTK chooser of its own elsewhere.
#pragma once

#include <string>
#include <string_view>

namespace platform {

struct PortalFolderAnswer {
  enum Kind { kChosen, kCancelled, kNoPortal } kind = kNoPortal;
  std::string host_folder;  // kChosen: the chosen folder as a host path
};

// Blocks until the portal's dialog closes. kNoPortal when there is no
// session bus (it is never started for this), no file chooser portal that
// can pick folders, or the portal went away before it answered.
// start_host_folder, when not empty, is the folder the dialog opens in.
PortalFolderAnswer PickFolderWithPortal(std::string_view title, const std::string& start_host_folder);

}  // namespace platform
