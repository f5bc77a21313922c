// The velnora-ipc program as the other process of a test.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/process.h"

namespace ipc::test_peer {

inline std::string ToolPath() { return (test::BinDir() / test::ProgramFile("velnora-ipc")).string(); }

// Runs velnora-ipc to its end; its exit code, or -1 when it did not start.
inline int RunTool(const std::vector<std::string>& args) {
  platform::StartResult r = platform::ShellOpen(ToolPath(), platform::BuildParameters(args), "", true);
  return r.error ? -1 : static_cast<int>(r.exit_code);
}

// Starts velnora-ipc without waiting; false when it did not start.
inline bool Start(const std::vector<std::string>& args) {
  return platform::ShellOpen(ToolPath(), platform::BuildParameters(args), "", false).error == 0;
}

inline std::vector<std::string> Lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Starts `listen AS --out FILE ...` and waits until it holds the channel.
inline bool StartListener(const std::string& as, const std::filesystem::path& out,
                          std::vector<std::string> extra) {
  std::vector<std::string> args = {"listen", as, "--out", out.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  if (!Start(args)) return false;
  return test::WaitFor([&] { return std::filesystem::exists(out); });
}

}  // namespace ipc::test_peer
