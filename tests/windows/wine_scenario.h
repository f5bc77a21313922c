// One case on a wine machine against its own devserver: the machine
// cleaned of the product, the installer pointed at the server, packages
// that carry the Windows builds of the demo programs, the demo programs'
// record in a file of the case. Shared by the wine scenario programs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/install_fixture.h"
#include "tests/support/devserver.h"
#include "tests/support/devserver_control.h"
#include "tests/support/scoped_env.h"
#include "tests/windows/wine_machine.h"

namespace test {

// The engine's packages with the Windows demo programs inside.
inline std::vector<Served> WindowsEngine() {
  PackageStore& p = PackageStore::Get();
  const std::vector<std::string> demo = {"--demo-dir", (WindowsBinDir() / "demo").string()};
  return {{"velnora", 1, "5.1.0.10", p.Package("win-store", "store", "5.1.0.10", demo), ""},
          {"box", 2, "2.0.0.1", p.Package("win-box", "box", "2.0.0.1", demo), ""}};
}

// One case on the wine machine: its own devserver, the machine cleaned of
// the product, the installer pointed at the server, the demo programs'
// record in a file of the case.
class WineScenario {
 public:
  WineScenario() : machine_(WineMachine::Get()), demo_log_(machine_.Host("C:\\velnora-demo.log")) {
    EXPECT_TRUE(std::filesystem::exists(WindowsBinDir() / "VelnoraInstaller.exe"))
        << "no Windows build in " << WindowsBinDir() << " (./dev build windows)";
    EXPECT_TRUE(server_.ok());
    machine_.Clean();
    std::error_code ec;
    std::filesystem::remove(demo_log_, ec);
    std::filesystem::remove(machine_.Host(LogPath()), ec);
  }

  // Programs a case left running (a killed runner's installer, the store)
  // would hold the next case's single-instance mutex.
  ~WineScenario() {
    machine_.Kill("VelnoraInstaller.exe");
    machine_.Kill("VelnoraStore.exe");
  }

  Devserver& server() { return server_; }
  WineMachine& machine() { return machine_; }

  void Serve(const std::vector<Served>& components) {
    nlohmann::json list = nlohmann::json::array();
    for (const Served& c : components) {
      const std::string file = c.file.empty() ? c.name + ".7z" : c.file;
      const std::string plain = file.substr(0, file.find('?'));
      std::filesystem::copy_file(c.package, server_.content_dir() / file,
                                 std::filesystem::copy_options::overwrite_existing);
      if (plain != file && !std::filesystem::exists(server_.content_dir() / plain))
        std::filesystem::copy_file(c.package, server_.content_dir() / plain);
      list.push_back({{"name", c.name}, {"type", c.type}, {"version", c.version}, {"file", file}});
    }
    std::ofstream(server_.content_dir() / "components.json")
        << nlohmann::json{{"version", "5.1.0.10"}, {"components", list}}.dump();
  }

  // The maker's other services at a closed port, the update service and
  // its CA at the devserver.
  void PointAtServer() const {
    const std::string key = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Velnora]\r\n";
    std::string body = key;
    for (const char* name : {"ApiTestHost", "LogHost", "LogTestHost"})
      body += "\"" + std::string(name) + "\"=\"https://127.0.0.1:9\"\r\n";
    body += "\"ApiHost\"=\"https://localhost:" + std::to_string(server_.port()) + "\"\r\n";
    body += "\"TrustedCaFile\"=\"" + Escaped(machine_.Put(server_.ca(), "ca.pem")) + "\"\r\n";
    body += "\"TelemetryHost\"=\"127.0.0.1\"\r\n\"TelemetryPort\"=hex(b):09,00,00,00,00,00,00,00\r\n";
    EXPECT_TRUE(machine_.Import(body));
  }

  // A silent install by the Windows program, unelevated.
  ProgramResult Install(std::vector<std::string> args = {}) const {
    PointAtServer();
    args.insert(args.begin(), {"--mode=2", "--disable-self-update=1"});
    return machine_.RunLimited("VelnoraInstaller.exe", args);
  }

  static std::string LogPath() { return "C:\\users\\root\\Temp\\Morvane\\Velnora\\velnora_install.log"; }
  std::string Log() const {
    std::ifstream in(machine_.Host(LogPath()), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }

  std::vector<nlohmann::json> DemoEvents() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(demo_log_);
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_discarded()) out.push_back(j);
    }
    return out;
  }
  int Count(const std::string& image, const std::string& event) const {
    int n = 0;
    for (const nlohmann::json& e : DemoEvents()) n += e.value("image", "") == image && e.value("event", "") == event;
    return n;
  }
  int64_t GetRequests(const std::string& file) const {
    const nlohmann::json j = FileStats(server_, file);
    return j.is_object() ? j.value("get_requests", int64_t{-1}) : -1;
  }
  int64_t BodyBytes(const std::string& file) const {
    const nlohmann::json j = FileStats(server_, file);
    return j.is_object() ? j.value("body_bytes", int64_t{-1}) : -1;
  }

 private:
  static std::string Escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '\\' || c == '"') out.push_back('\\');
      out.push_back(c);
    }
    return out;
  }

  Devserver server_;
  WineMachine& machine_;
  std::filesystem::path demo_log_;
  // For this case's programs only: a later Linux run keeps its prefix's log.
  ScopedEnv demo_log_name_{"VELNORA_DEMO_LOG", "C:\\velnora-demo.log"};
};

}  // namespace test
