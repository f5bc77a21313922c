// What the whole-program scenarios share: a fresh prefix, running the
// installer (plain or stamped with an install configuration), and reading
// its log and registry.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/registry.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_prefix.h"

namespace test {

constexpr char kProductKey[] = "SOFTWARE\\Morvane\\Velnora";

class InstallerHarness {
 public:
  // The maker's services (the telemetry collector too) point at a closed
  // loopback port, so a run that goes on to a real install never leaves the
  // machine.
  InstallerHarness() {
    for (const char* name : {"ApiHost", "ApiTestHost", "LogHost", "LogTestHost"}) {
      platform::reg::CreateKey(platform::Hive::kLocalMachine, kProductKey);
      platform::reg::SetValue(platform::Hive::kLocalMachine, kProductKey, name,
                              platform::RegValue::String("https://127.0.0.1:9"));
    }
    platform::reg::SetValue(platform::Hive::kLocalMachine, kProductKey, "TelemetryHost",
                            platform::RegValue::String("127.0.0.1"));
    platform::reg::SetValue(platform::Hive::kLocalMachine, kProductKey, "TelemetryPort", platform::RegValue::Qword(9));
  }

  const TempPrefix& prefix() const { return prefix_; }

  // A copy of the installer with the JSON appended by velnora-stamp.
  std::string Stamp(const std::string& json, size_t padding = 0) {
    const auto json_file = prefix_.dir() / "config.json";
    std::ofstream(json_file, std::ios::binary) << json;
    const auto out = prefix_.dir() / ("stamped" + std::to_string(stamped_++)) / "VelnoraInstaller.exe";
    std::filesystem::create_directories(out.parent_path());
    RunProgram({"velnora-stamp", "--padding", std::to_string(padding), (BinDir() / "VelnoraInstaller.exe").string(),
                out.string(), json_file.string()});
    return out.string();
  }

  // Runs the installer (the built one when program is empty) with args.
  ProgramResult Run(std::vector<std::string> args, const std::string& program = "") {
    args.insert(args.begin(), program.empty() ? "VelnoraInstaller.exe" : program);
    return RunProgram(args);
  }

  std::string Log() const {
    std::ifstream in(platform::HostPath(platform::TempPath() + "Morvane\\Velnora\\velnora_install.log"),
                     std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }
  size_t LogCount(const std::string& text) const {
    const std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  // The value, or a RegValue of type kNone when it is missing.
  static platform::RegValue Value(platform::Hive hive, const std::string& key, const std::string& name) {
    platform::RegValue v;
    platform::reg::QueryValue(hive, key, name, &v);
    return v;
  }

 private:
  TempPrefix prefix_;
  int stamped_ = 0;
};

}  // namespace test
