// The Windows program's silent install under wine, against the devserver on
// loopback (reached as localhost: wine refuses certificates for an IP
// address), with packages that carry the Windows builds of the demo
// programs; the same install by the Linux build in its prefix is the
// reference for what lands in the registry and on disk.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/install_fixture.h"
#include "tests/e2e/result_schema.h"
#include "tests/support/files.h"
#include "tests/support/devserver_control.h"
#include "tests/windows/wine_machine.h"
#include "tests/windows/wine_scenario.h"

namespace test {
namespace {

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
    const std::string key = std::string(item.root) + "\\" + item.key;
    const auto values = WineValues(w.machine(), key);
    const auto it = values.find(item.name);
    if (it == values.end()) {
      // What reg.exe says now, and what the installer logged.
      const ProgramResult again = w.machine().Run({"reg", "query", key, "/s"});
      FAIL() << "no value; reg query now exits " << again.exit_code << "\n" << again.out << again.err << w.Log();
    }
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
  // Still downloading after the downloader's first progress save.
  engine[0].file = PacedFile(engine[0], 40);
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

// A package server that stalls mid-answer: the download gives up on the
// stalled connection after the stall limit and fetches the rest.
TEST(WineInstall, StalledDownloadIsResumed) {
  WineScenario w;
  auto engine = WindowsEngine();
  engine[0].file = "velnora.7z?stall_after=200000&stall_ms=120000&stall_count=1";
  w.Serve(engine);
  ASSERT_TRUE(w.machine().Import(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Velnora]\r\n\"HttpStallSeconds\"=hex(b):02,00,00,00,00,00,00,00\r\n"));
  const ProgramResult r = w.Install();
  ASSERT_EQ(r.exit_code, 0) << r.err << w.Log();
  EXPECT_TRUE(w.LogHas("install success velnora")) << w.Log();
  EXPECT_GE(w.GetRequests("velnora.7z"), 2);
}

// The install's controller ends it through the Installer channel (50002,
// code 3) while the package downloads: the run ends as cancelled, nothing
// installed, the partial download kept for the next run. An unelevated
// installer hears on its session's Local channel.
TEST(WineInstall, CancelThroughTheControlMessage) {
  WineScenario w;
  auto engine = WindowsEngine();
  engine[0].file = "velnora.7z?rate=20000";
  w.Serve(engine);
  w.PointAtServer();
  BackgroundProgram run({"/usr/bin/wine", w.machine().Host(w.machine().Program("velnora-run-limited.exe")).string(),
                         w.machine().Program("VelnoraInstaller.exe"), "--mode=2", "--disable-self-update=1"},
                        Streams::kNull);
  // Cancelled once the download has its file: a cancel that comes before
  // the first byte leaves nothing to keep.
  const std::filesystem::path partial = w.machine().Host("C:\\VelnoraData\\Component\\velnora.7z.temp");
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(partial); }, std::chrono::seconds(60))) << w.Log();
  const ProgramResult sent =
      w.machine().Run({w.machine().Program("velnora-ipc.exe"), "send", "10008", "50002", "{\"code\":3}", "--local"});
  ASSERT_EQ(sent.exit_code, 0) << sent.err;
  EXPECT_EQ(run.Wait(60000), std::optional<int>(9)) << w.Log();
  EXPECT_TRUE(w.LogHas("download cancelled velnora")) << w.Log();
  EXPECT_FALSE(w.machine().KeyExists("HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Velnora\\Velnora"));
  EXPECT_TRUE(std::filesystem::exists(partial));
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

// The installer takes an access violation during the download (a thread
// started in it at address 0, from outside, as the Linux case sends it
// SIGSEGV): its crash logger appends the crash line and the stack's return
// addresses to the log and puts the crash variant of the result file in
// place; the process ends with the exception's code. A next run completes
// the install.
TEST(WineInstall, CrashDuringTheDownloadLeavesTheCrashedResult) {
  WineScenario w;
  auto engine = WindowsEngine();
  engine[0].file = PacedFile(engine[0], 30);
  w.Serve(engine);
  w.PointAtServer();
  const std::string result = "C:\\velnora-test\\result.json";
  const std::filesystem::path file = w.machine().Host(result);
  std::error_code ec;
  std::filesystem::remove(file, ec);
  std::filesystem::remove(w.machine().Host(result + ".crash"), ec);
  const std::string fault = w.machine().Put(WindowsBinDir() / "velnora-fault-process.exe", "velnora-fault-process.exe");
  {
    BackgroundProgram run({"/usr/bin/wine", w.machine().Host(w.machine().Program("velnora-run-limited.exe")).string(),
                           w.machine().Program("VelnoraInstaller.exe"), "--mode=2", "--disable-self-update=1",
                           "--result-file=" + result},
                          Streams::kNull);
    ASSERT_TRUE(WaitFor([&] { return w.LogHas("start download velnora"); }, std::chrono::seconds(60))) << w.Log();
    const ProgramResult crashed = w.machine().Run({fault, "VelnoraInstaller.exe"}, 90);
    ASSERT_EQ(crashed.exit_code, 0) << crashed.err;
    EXPECT_TRUE(std::regex_match(crashed.out, std::regex("pid \\d+ exit 0xc0000005\r?\n"))) << crashed.out;
    // velnora-run-limited ends with the installer's code; the host sees its
    // low byte.
    EXPECT_EQ(run.Wait(30000), std::optional<int>(0xC0000005 & 0xFF)) << w.Log();
  }
  // The crash line, as the Linux build writes it with the exception code
  // for the signal's number, then the return addresses.
  const std::string log = w.Log();
  std::smatch line;
  ASSERT_TRUE(std::regex_search(
      log, line,
      std::regex("\\[(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3]\\d "
                 "\\d\\d:\\d\\d:\\d\\d \\d{4}\\] CrashHandler: Crash!!!, exception code: 3221225477, "
                 "exception address: 0x0\r?\n(  0x[0-9a-f]+( \\([^ ()]+\\+0x[0-9a-f]+\\))?\r?\n)+")))
      << log;
  EXPECT_EQ(log.find("CrashHandler: Crash!!!"), log.rfind("CrashHandler: Crash!!!")) << "more than one crash line";
  // The filter's own frames are in the installer; each frame is named by
  // its module and the offset in it.
  EXPECT_NE(line.str().find(" (VelnoraInstaller.exe+0x"), std::string::npos) << line.str();
  EXPECT_TRUE(std::regex_search(line.str(), std::regex(" \\([^ ()]+\\.(dll|DLL)\\+0x"))) << line.str();
  const nlohmann::json j = nlohmann::json::parse(ReadFile(file), nullptr, false);
  EXPECT_EQ(SchemaErrors(file), "");
  EXPECT_EQ(j["ending"], "crashed") << j.dump(2);
  EXPECT_TRUE(j["exit_code"].is_null());
  EXPECT_EQ(j["stage_reached"], "download");
  EXPECT_FALSE(std::filesystem::exists(w.machine().Host(result + ".crash")));

  const ProgramResult next = w.Install({"--result-file=" + result});
  ASSERT_EQ(next.exit_code, 0) << next.err << w.Log();
  EXPECT_TRUE(w.LogHas("install success velnora")) << w.Log();
  const nlohmann::json done = nlohmann::json::parse(ReadFile(file), nullptr, false);
  EXPECT_EQ(done["ending"], "success") << done.dump(2);
  EXPECT_EQ(SchemaErrors(file), "");
  ASSERT_TRUE(WaitFor([&] { return w.Count("VelnoraStore.exe", "start") == 1; }, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace test
