// The folder picker on this platform: the desktop portal's file chooser
// where a portal answers on the session bus, else zenity's GTK folder
// chooser run as a child process (never through a shell), the chosen host
// folder coming back on its standard output. Either way the folder is given
// its Windows spelling through the prefix's drives.
#include "platform/folder_picker.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/folder_picker_portal.h"
#include "platform/paths.h"

extern char** environ;

namespace platform {
namespace {

constexpr char kZenity[] = "/usr/bin/zenity";

// The picker's environment: this process's, with the GTK file chooser kept
// to local files and off the desktop's session services (accessibility bus,
// virtual file systems, portals), which can stall it for long seconds on a
// desktop where they do not answer.
std::vector<std::string> PickerEnvironment() {
  static constexpr const char* kOwn[] = {"GIO_USE_VFS=local", "GTK_USE_PORTAL=0", "NO_AT_BRIDGE=1"};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const char* own : kOwn) {
      const std::string_view key(own, std::string_view(own).find('=') + 1);
      replaced = replaced || entry.compare(0, key.size(), key) == 0;
    }
    if (!replaced) env.push_back(entry);
  }
  for (const char* own : kOwn) env.emplace_back(own);
  return env;
}

// Runs the program and collects its standard output; nullopt when it could
// not start or did not end with exit code 0 (zenity's cancel is 1).
std::optional<std::string> RunForOutput(std::vector<std::string> argv) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env_text = PickerEnvironment();
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = -1;
  const int started = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (started != 0) {
    close(out[0]);
    return std::nullopt;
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
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> BrowseForFolder(std::string_view title, std::string_view start_folder) {
  std::string start_host;
  if (!start_folder.empty()) {
    std::error_code ec;
    const std::filesystem::path host = HostPath(start_folder);
    if (std::filesystem::is_directory(host, ec)) start_host = host.string();
  }
  const PortalFolderAnswer portal = PickFolderWithPortal(title, start_host);
  if (portal.kind == PortalFolderAnswer::kChosen) return WindowsPath(portal.host_folder);
  if (portal.kind == PortalFolderAnswer::kCancelled) return std::nullopt;

  if (access(kZenity, X_OK) != 0) return std::nullopt;
  std::vector<std::string> argv = {kZenity, "--file-selection", "--directory"};
  if (!title.empty()) argv.push_back("--title=" + std::string(title));
  // The trailing separator opens the folder itself rather than its parent.
  if (!start_host.empty()) argv.push_back("--filename=" + start_host + "/");
  std::optional<std::string> out = RunForOutput(std::move(argv));
  if (!out) return std::nullopt;
  while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
  if (out->empty() || (*out)[0] != '/') return std::nullopt;
  return WindowsPath(*out);
}

}  // namespace platform
