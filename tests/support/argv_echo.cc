// velnora-argv-echo: a program for process tests. Writes one JSON line with
// what it was started with (argv, command line, working folder, prefix,
// module file name, open descriptors and what they point to) to the file
// named by VELNORA_ECHO_OUT (or stdout), its real and effective uid and the
// names of its environment variables, then optionally sleeps (VELNORA_ECHO_SLEEP_MS), ends by a signal
// (VELNORA_ECHO_SIGNAL) or exits with a code (VELNORA_ECHO_EXIT). Built for
// Windows too, where it reports no descriptors or uids.
#include <signal.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"

extern char** environ;

int main(int argc, char** argv) {
  platform::SetProcessArgs(argc, argv);
  nlohmann::json j;
  j["argv"] = platform::ProcessArgs();
  j["command_line"] = platform::GetCommandLine();
  j["round_trip"] = platform::SplitCommandLine(platform::GetCommandLine()) == platform::ProcessArgs();
  std::error_code ec;
  j["cwd"] = std::filesystem::current_path(ec).string();
  const char* prefix = std::getenv("VELNORA_PREFIX");
  j["prefix"] = prefix ? prefix : "";
  j["module"] = platform::ModuleFileName();
#ifndef _WIN32
  j["open_fds"] = [] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      (void)e;
      ++n;
    }
    return n - 1;  // the iterator's own descriptor
  }();
  j["fd_targets"] = [] {
    std::vector<std::string> targets;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
      targets.push_back(std::filesystem::read_symlink(e.path(), ec).string());
    }
    return targets;
  }();
  j["uid"] = getuid();
  j["euid"] = geteuid();
#endif
  j["env"] = [] {
    std::vector<std::string> names;
    for (char** e = environ; e && *e; ++e) names.emplace_back(*e, std::strcspn(*e, "="));
    return names;
  }();
  const std::string line = j.dump() + "\n";
  if (const char* out = std::getenv("VELNORA_ECHO_OUT"); out && *out) {
    std::ofstream(out, std::ios::app) << line;
  } else {
    std::cout << line;
  }
  if (const char* ms = std::getenv("VELNORA_ECHO_SLEEP_MS")) platform::SleepMs(static_cast<uint32_t>(std::atoi(ms)));
  if (const char* sig = std::getenv("VELNORA_ECHO_SIGNAL")) {
    signal(std::atoi(sig), SIG_DFL);
    raise(std::atoi(sig));
  }
  const char* code = std::getenv("VELNORA_ECHO_EXIT");
  return code ? std::atoi(code) : 0;
}
