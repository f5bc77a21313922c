// Starting the built programs from tests: where they are, one way to start
// one (no shell) with its standard streams where the test wants them, and
// waiting for a condition with a bound.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "tests/support/process_win.h"
#else
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace test {

// Folder of the built programs: VELNORA_BIN_DIR, else beside the test binary.
inline std::filesystem::path BinDir() {
  if (const char* d = std::getenv("VELNORA_BIN_DIR"); d && *d) return d;
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}
// A built program's file name.
inline std::string ProgramFile(const std::string& name) { return name; }

// Where a started program's standard streams go: a descriptor of the test
// (dup'ed into place), kInherit for the test's own, kNull for /dev/null.
struct Streams {
  static constexpr int kInherit = -1;
  static constexpr int kNull = -2;
  int in = kInherit;
  int out = kInherit;
  int err = kInherit;
};

// Starts argv[0] (an absolute path, or a program name in BinDir()) with the
// test's environment; its pid, or -1 when it could not be started. The
// caller waits for it (waitpid).
inline pid_t Spawn(std::vector<std::string> argv, const Streams& streams = {}) {
  if (argv.empty()) return -1;
  if (argv[0].empty() || argv[0][0] != '/') argv[0] = (BinDir() / argv[0]).string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int targets[3] = {0, 1, 2};
  const int sources[3] = {streams.in, streams.out, streams.err};
  for (int i = 0; i < 3; ++i) {
    if (sources[i] == Streams::kNull) {
      posix_spawn_file_actions_addopen(&actions, targets[i], "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
    } else if (sources[i] >= 0) {
      posix_spawn_file_actions_adddup2(&actions, sources[i], targets[i]);
    }
  }
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace test
#endif  // _WIN32

namespace test {

// Polls until done() or the time is up; done()'s last answer.
template <typename F>
bool WaitFor(F done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace test
