// The folder picker on this platform: the desktop portal's file chooser
// where a portal answers on the session bus, else zenity's GTK folder
// chooser run as a child process of the session's user (never through a
// shell), the chosen host folder coming back on its standard output.
// Either way the folder is given its Windows spelling through the prefix's
// drives.
#include "platform/folder_picker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/child_process_posix.h"
#include "platform/folder_picker_portal.h"
#include "platform/paths.h"

namespace platform {
namespace {

constexpr char kZenity[] = "/usr/bin/zenity";

// Added to the picker's environment: the GTK file chooser kept to local
// files and off the desktop's session services (accessibility bus, virtual
// file systems, portals), which can stall it for long seconds on a desktop
// where they do not answer.
const std::vector<std::string> kPickerEnvironment = {"GIO_USE_VFS=local", "GTK_USE_PORTAL=0", "NO_AT_BRIDGE=1"};

// zenity's answer: the chosen folder on its standard output with exit code
// 0, a cancel with 1. Run as the session's user (an elevated installer never
// shows root's file chooser over the user's files).
FolderChoice RunZenity(std::vector<std::string> argv) {
  FolderChoice choice;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return choice;
  pid_t pid = -1;
  const long started =
      StartChild(kZenity, std::move(argv), {}, StartAs::kSessionUser, {kPickerEnvironment, out[1]}, &pid);
  close(out[1]);
  if (started != 0) {
    close(out[0]);
    return choice;
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(out[0]);
  const uint32_t exit_code = WaitChild(pid);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (exit_code == 0 && !text.empty() && text[0] == '/') {
    choice.kind = FolderChoice::Kind::kChosen;
    choice.folder = WindowsPath(text);
  } else if (exit_code == 0 || exit_code == 1) {
    choice.kind = FolderChoice::Kind::kCancelled;
  }
  return choice;
}

}  // namespace

FolderChoice BrowseForFolder(std::string_view title, std::string_view start_folder) {
  std::string start_host;
  if (!start_folder.empty()) {
    std::error_code ec;
    const std::filesystem::path host = HostPath(start_folder);
    if (std::filesystem::is_directory(host, ec)) start_host = host.string();
  }
  const PortalFolderAnswer portal = PickFolderWithPortal(title, start_host);
  if (portal.kind == PortalFolderAnswer::kChosen) return {FolderChoice::Kind::kChosen, WindowsPath(portal.host_folder)};
  if (portal.kind == PortalFolderAnswer::kCancelled) return {FolderChoice::Kind::kCancelled, {}};

  if (access(kZenity, X_OK) != 0) return {};
  std::vector<std::string> argv = {kZenity, "--file-selection", "--directory"};
  if (!title.empty()) argv.push_back("--title=" + std::string(title));
  // The trailing separator opens the folder itself rather than its parent.
  if (!start_host.empty()) argv.push_back("--filename=" + start_host + "/");
  return RunZenity(std::move(argv));
}

}  // namespace platform
