// The Windows program's silent install under wine, against the devserver on
// loopback (reached as localhost: wine refuses certificates for an IP
// address), with packages that carry the Windows builds of the demo
// programs; the same install by the Linux build in its prefix is the
// reference for what lands in the registry and on disk.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/install_fixture.h"
#include "tests/support/devserver.h"
#include "tests/support/devserver_control.h"
#include "tests/support/scoped_env.h"
#include "tests/support/x_session.h"
#include "tests/windows/wine_machine.h"

namespace test {
namespace {

using Json = nlohmann::json;

constexpr char kInstallDir[] = "C:\\Program Files\\Morvane\\Velnora\\Application";

// The engine's packages with the Windows demo programs inside.
std::vector<Served> WindowsEngine() {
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
    Json list = Json::array();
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
        << Json{{"version", "5.1.0.10"}, {"components", list}}.dump();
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

  std::vector<Json> DemoEvents() const {
    std::vector<Json> out;
    std::ifstream in(demo_log_);
    for (std::string line; std::getline(in, line);) {
      auto j = Json::parse(line, nullptr, false);
      if (!j.is_discarded()) out.push_back(j);
    }
    return out;
  }
  int Count(const std::string& image, const std::string& event) const {
    int n = 0;
    for (const Json& e : DemoEvents()) n += e.value("image", "") == image && e.value("event", "") == event;
    return n;
  }
  int64_t GetRequests(const std::string& file) const {
    const Json j = FileStats(server_, file);
    return j.is_object() ? j.value("get_requests", int64_t{-1}) : -1;
  }
  int64_t BodyBytes(const std::string& file) const {
    const Json j = FileStats(server_, file);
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

// What an install leaves in the registry, compared between the builds.
struct RegItem {
  platform::Hive hive;
  const char* root;  // as reg.exe names the hive
  const char* key;
  const char* name;
};
const RegItem kRegItems[] = {
    {platform::Hive::kLocalMachine, "HKEY_LOCAL_MACHINE", "SOFTWARE\\Morvane\\Velnora", "InstallPath"},
    {platform::Hive::kLocalMachine, "HKEY_LOCAL_MACHINE", "SOFTWARE\\Morvane\\Velnora", "VelnoraData"},
    {platform::Hive::kLocalMachine, "HKEY_LOCAL_MACHINE", "SOFTWARE\\Morvane\\Velnora", "Version"},
    {platform::Hive::kLocalMachine, "HKEY_LOCAL_MACHINE", "SOFTWARE\\Morvane\\Velnora\\Velnora", "Version"},
    {platform::Hive::kLocalMachine, "HKEY_LOCAL_MACHINE", "SOFTWARE\\VelnoraBox", "Version"},
    {platform::Hive::kLocalMachine, "HKEY_LOCAL_MACHINE",
     "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velnora", "UninstallString"},
    {platform::Hive::kLocalMachine, "HKEY_LOCAL_MACHINE",
     "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velnora", "DisplayIcon"},
    {platform::Hive::kLocalMachine, "HKEY_LOCAL_MACHINE",
     "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velnora", "DisplayName"},
    {platform::Hive::kLocalMachine, "HKEY_LOCAL_MACHINE",
     "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velnora", "DisplayVersion"},
    {platform::Hive::kLocalMachine, "HKEY_LOCAL_MACHINE",
     "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velnora", "Publisher"},
    {platform::Hive::kClassesRoot, "HKEY_CLASSES_ROOT", "Velnora", ""},
    {platform::Hive::kClassesRoot, "HKEY_CLASSES_ROOT", "Velnora", "URL Protocol"},
    {platform::Hive::kClassesRoot, "HKEY_CLASSES_ROOT", "Velnora\\DefaultIcon", "DefaultIcon"},
    {platform::Hive::kClassesRoot, "HKEY_CLASSES_ROOT", "Velnora\\shell\\open\\command", ""},
    {platform::Hive::kCurrentUser, "HKEY_CURRENT_USER", "SOFTWARE\\Morvane\\Velnora\\Env\\Values", "LastLnk"},
};

// Files an install leaves, the same on both.
const char* const kFiles[] = {
    "C:\\Program Files\\Morvane\\Velnora\\Application\\5.1.0.10\\VelnoraStore.exe",
    "C:\\Program Files\\Morvane\\Velnora\\Application\\5.1.0.10\\Velnora.exe",
    "C:\\Program Files\\Morvane\\Velnora\\Application\\Uninstall.exe",
    "C:\\VelnoraData\\Component\\velnora.7z",
    "C:\\VelnoraData\\Component\\box\\Setup.exe",
    "C:\\users\\root\\Desktop\\MorvaneQovira.lnk",
    "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\MorvaneQovira.lnk",
};

// The values of one key as `reg query` shows them.
std::map<std::string, std::string> WineValues(const WineMachine& m, const std::string& key) {
  const RegTree tree = m.Query(key);
  return tree.empty() ? std::map<std::string, std::string>{} : tree.begin()->second;
}

TEST(WineInstall, FreshInstallLeavesWhatTheLinuxBuildLeaves) {
  // The reference: the Linux build in its prefix.
  std::map<std::string, std::string> linux_values;
  std::map<std::string, bool> linux_files;
  int linux_setups = 0, linux_store_starts = 0;
  {
    InstallScenario s;
    s.Serve(InstallScenario::Engine());
    ASSERT_EQ(s.Install({"--engine-type=1"}).exit_code, 0) << s.harness().Log();
    for (const RegItem& item : kRegItems)
      linux_values[std::string(item.key) + "|" + item.name] = InstallerHarness::Value(item.hive, item.key, item.name).AsString();
    for (const char* f : kFiles) linux_files[f] = std::filesystem::exists(s.Host(f));
    linux_setups = s.SetupRuns();
    ASSERT_TRUE(WaitFor([&] { return !s.StoreStarts().empty(); }, std::chrono::seconds(10)));
    linux_store_starts = static_cast<int>(s.StoreStarts().size());
  }

  WineScenario w;
  w.Serve(WindowsEngine());
  const ProgramResult r = w.Install({"--engine-type=1"});
  ASSERT_EQ(r.exit_code, 0) << r.err << w.Log();

  for (const RegItem& item : kRegItems) {
    SCOPED_TRACE(std::string(item.key) + " " + item.name);
    const auto values = WineValues(w.machine(), std::string(item.root) + "\\" + item.key);
    const auto it = values.find(item.name);
    ASSERT_NE(it, values.end());
    EXPECT_FALSE(it->second.empty());
    EXPECT_EQ(it->second, linux_values[std::string(item.key) + "|" + item.name]);
  }
  EXPECT_TRUE(w.machine().KeyExists(
      "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
      "{7C1E4B2A-95D3-4F60-8A2B-3E9D5C7F1A04}"));
  for (const char* f : kFiles) {
    EXPECT_TRUE(linux_files[f]) << f;
    EXPECT_TRUE(std::filesystem::exists(w.machine().Host(f))) << f;
  }
  // Each setup ran once with the install switches; the store started once.
  EXPECT_EQ(w.Count("Setup.exe", "start"), linux_setups);
  EXPECT_EQ(w.Count("Setup.exe", "setup-done"), 2);
  ASSERT_TRUE(WaitFor([&] { return w.Count("VelnoraStore.exe", "start") >= 1; }, std::chrono::seconds(20)));
  EXPECT_EQ(w.Count("VelnoraStore.exe", "start"), linux_store_starts);

  // A second run finds the engine installed: no download, no setup.
  const int64_t gets = w.GetRequests("velnora.7z");
  ASSERT_EQ(w.Install({"--engine-type=1", "--pullup-type=0"}).exit_code, 0) << w.Log();
  EXPECT_EQ(w.GetRequests("velnora.7z"), gets);
  EXPECT_EQ(w.Count("Setup.exe", "start"), 2);
}

// An installer killed outright during a slow download leaves its index; the
// next run fetches only what is missing and completes the install.
TEST(WineInstall, KilledInstallerResumesItsDownload) {
  WineScenario w;
  auto engine = WindowsEngine();
  engine[0].file = "velnora.7z?rate=20000";
  w.Serve(engine);
  w.PointAtServer();
  const std::filesystem::path index = w.machine().Host("C:\\VelnoraData\\Component\\velnora.7z.dvindex");
  {
    BackgroundProgram run({"/usr/bin/wine", w.machine().Host(w.machine().Program("velnora-run-limited.exe")).string(),
                           w.machine().Program("VelnoraInstaller.exe"), "--mode=2", "--disable-self-update=1"},
                          Streams::kNull);
    // The first index claims nothing; a later write records progress.
    std::error_code ec;
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(index); }, std::chrono::seconds(60))) << w.Log();
    const auto planned = std::filesystem::last_write_time(index, ec);
    ASSERT_TRUE(WaitFor(
        [&] {
          const auto t = std::filesystem::last_write_time(index, ec);
          return !ec && t != planned;
        },
        std::chrono::seconds(40)))
        << w.Log();
    ASSERT_GT(w.machine().Kill("VelnoraInstaller.exe"), 0);
    EXPECT_TRUE(run.Wait(30000).has_value());
  }
  // The killed program's connection closes when wine's server lets go of
  // its socket; the bytes sent until then count for the first run.
  int64_t before = w.BodyBytes("velnora.7z");
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int64_t now = w.BodyBytes("velnora.7z");
    if (now == before) break;
    before = now;
  }
  const uintmax_t size = std::filesystem::file_size(w.server().content_dir() / "velnora.7z");
  ASSERT_EQ(w.Install().exit_code, 0) << w.Log();
  EXPECT_TRUE(w.LogHas("install success velnora"));
  EXPECT_LT(static_cast<uintmax_t>(w.BodyBytes("velnora.7z") - before), size);
  ASSERT_TRUE(WaitFor([&] { return w.Count("VelnoraStore.exe", "start") == 1; }, std::chrono::seconds(20)));
}

// Failed installs end with their code and leave no product behind.
struct FailCase {
  const char* name;
  void (*prepare)(WineScenario&);
  int exit_code;
  const char* log_line;
};
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class WineInstallFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(WineInstallFails, ExitCodeLogAndNoProductLeft) {
  const FailCase& c = GetParam();
  WineScenario w;
  c.prepare(w);
  const ProgramResult r = w.Install();
  EXPECT_EQ(r.exit_code, c.exit_code) << r.err << w.Log();
  EXPECT_TRUE(w.LogHas(c.log_line)) << w.Log();
  EXPECT_FALSE(w.machine().KeyExists("HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Velnora\\Velnora"));
  EXPECT_EQ(w.Count("VelnoraStore.exe", "start"), 0);
}

const FailCase kFailCases[] = {
    {"Md5Mismatch",
     [](WineScenario& w) {
       auto engine = WindowsEngine();
       engine[0].file = "velnora.7z?v=1";
       w.Serve(engine);
       std::ofstream(w.server().content_dir() / "velnora.7z", std::ios::binary | std::ios::trunc)
           << "these are not the bytes the service described";
     },
     7, "compare md5 fail"},
    {"ServiceRefuses",
     [](WineScenario& w) {
       w.Serve(WindowsEngine());
       EXPECT_TRUE(SetServiceMode(w.server(), "update", "http500", 0));
     },
     1, "httpcode 500"},
};
INSTANTIATE_TEST_SUITE_P(Codes, WineInstallFails, ::testing::ValuesIn(kFailCases),
                         [](const ::testing::TestParamInfo<FailCase>& info) { return std::string(info.param.name); });

// Wine starts every program elevated and keeps no security descriptor on
// files: each file is its user's, so an elevated installer trusts none of
// them and says so instead of installing.
TEST(WineInstall, ElevatedRunRefusesWhatItsUserCanChange) {
  WineScenario w;
  w.Serve(WindowsEngine());
  w.PointAtServer();
  const ProgramResult r =
      w.machine().Run({w.machine().Program("VelnoraInstaller.exe"), "--mode=2", "--disable-self-update=1"});
  EXPECT_EQ(r.exit_code, 11) << w.Log();
  EXPECT_TRUE(w.LogHas("refused download folder C:\\VelnoraData\\Component: C:\\: owned by S-1-5-21-")) << w.Log();
  EXPECT_FALSE(w.machine().KeyExists("HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Velnora\\Velnora"));
}

// A double-click (no --mode=2) needs a window this build does not have: a
// system message box says so, and OK ends the run as one without a display.
TEST(WineInstall, DoubleClickSaysThisBuildInstallsSilentlyOnly) {
  WineMachine& m = WineMachine::Get();
  m.Clean();
  XServer x;
  ASSERT_TRUE(x.ok());
  // A new wine session, whose desktop is this X server.
  m.Restart();
  BackgroundProgram run({"/usr/bin/wine", m.Program("VelnoraInstaller.exe")}, Streams::kNull);
  const auto box = WaitForWindow("MorvaneQovira", 60000);
  ASSERT_TRUE(box) << "no message box";
  EXPECT_TRUE(Screenshot(ScreenshotDir() / "wine_silent_only_box.png"));
  Xdotool({"windowactivate", "--sync", box->id});
  Xdotool({"key", "--window", box->id, "Return"});
  EXPECT_EQ(run.Wait(60000), std::optional<int>(1));
}

}  // namespace
}  // namespace test
