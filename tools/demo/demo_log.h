// The demo programs' shared record: one JSON object per line appended to
// <prefix>/velnora-demo.log (or VELNORA_DEMO_LOG), so tests and the demo
// script can see which program started with which arguments and what it
// received.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"

namespace demo {

// VELNORA_DEMO_LOG names the file where there is no prefix (on Windows).
inline std::filesystem::path LogPath() {
  if (const char* p = std::getenv("VELNORA_DEMO_LOG"); p && *p) return p;
  return platform::PrefixDir() / "velnora-demo.log";
}

// Appends one event with the program's image name, process id and user.
inline void Record(nlohmann::json event) {
  event["image"] = std::filesystem::path(platform::ModuleHostPath()).filename().string();
  event["pid"] = platform::CurrentProcessId();
  // Who it runs as: tests check that the store client never runs elevated.
  event["elevated"] = platform::IsElevated();
  event["user"] = platform::SessionUserId();
  // One write per line, so readers never see half of two lines mixed.
  std::ofstream(LogPath(), std::ios::app) << (event.dump() + "\n") << std::flush;
}

inline std::vector<std::string> Args(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
  return out;
}

}  // namespace demo
