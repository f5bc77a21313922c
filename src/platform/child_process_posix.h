// Starting a child program on this system, shared by the backends that run
// one (processes, the folder picker): as this process's user or as the
// session's user (StartAs in process.h), never through a shell.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"

namespace platform {

// What a child gets besides its arguments.
struct ChildExtras {
  // "NAME=value" entries, each replacing an entry of the same name.
  std::vector<std::string> env;
  // When set, the child's standard output; its standard error then goes to
  // /dev/null.
  int output_fd = -1;
};

// Starts path (a host path) with argv in cwd (empty: as ShellOpen says).
// Returns a Windows error; *pid on success.
long StartChild(const std::filesystem::path& path, std::vector<std::string> argv, const std::filesystem::path& cwd,
                StartAs as, const ChildExtras& extras, pid_t* pid);
// Waits for the child; its exit code as ShellOpen reports it.
uint32_t WaitChild(pid_t pid);

}  // namespace platform
