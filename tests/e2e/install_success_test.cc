// Whole silent installs that succeed: what lands on the machine, what the
// store client is told, what a requesting product hears, and which packages
// are fetched again.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/product_settings.h"
#include "common/stores/install_states.h"
#include "platform/paths.h"
#include "tests/e2e/install_fixture.h"

namespace test {
namespace {

using platform::Hive;
using Json = nlohmann::json;

// The InstallPath value checked below is the parent of this folder. Uninstall.exe and
// VelnoraLauncher.exe are expected directly in it, the store's programs one level deeper in a
// folder named after the version, such as 5.1.0.10.
constexpr char kInstallDir[] = "C:\\Program Files\\Morvane\\Velnora\\Application";
constexpr char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velnora";
// The tests look at this key's presence alone, not at its values. One of them deletes it between
// two runs, so that finding it again proves the later run wrote it.
constexpr char kMarkerKey[] =
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{7C1E4B2A-95D3-4F60-8A2B-3E9D5C7F1A04}";

// The value's type is lost here, so a check that depends on the type, like the one on
// ExperimentId, has to call InstallerHarness::Value itself.
std::string Str(Hive hive, const std::string& key, const std::string& name) {
  return InstallerHarness::Value(hive, key, name).AsString();
}
uint64_t Qword(Hive hive, const std::string& key, const std::string& name) {
  const platform::RegValue v = InstallerHarness::Value(hive, key, name);
  // A value of another type becomes all ones, so a switch stored as text "1" still fails a
  // comparison with 1.
  return v.type == platform::RegType::kQword ? v.AsQword() : ~uint64_t{0};
}

// The packets a listener wrote, one JSON object per line.
std::vector<Json> Packets(const fs::path& file) {
  std::vector<Json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    // Parsing runs without exceptions: a line that is not whole JSON, such as one cut off when the
    // listener is stopped, is dropped and the rest keep their order. A file that can't be opened
    // gives an empty list.
    auto j = Json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(j);
  }
  return out;
}

// Follows one install from the stamped settings to the files, registry values, program starts, log
// order and status packets it leaves. The listener and the waiting record must both be in place
// before the installer runs, because the last checks depend on them.
TEST(InstallSuccess, FullSilentInstall) {
  InstallScenario s;
  s.Serve(InstallScenario::Engine());
  // The requesting product's waiting record, as the store client keeps it.
  {
    common::ProductSettings::Instance().Init("Velnora");
    common::InstallStateRecord waiting;
    waiting.pkgname = "com.example.game";
    // Starting from "waiting" gives the final check its meaning: the record can read "Installed"
    // only if something changed it after this point.
    waiting.status = "waiting";
    waiting.installing_market = true;
    ASSERT_TRUE(common::PutInstallState(waiting));
  }
  const fs::path packets = s.harness().prefix().dir() / "sdk.jsonl";
  // Declared after the scenario, so it is destroyed first and the listener is gone before the
  // prefix holding its output file is torn down.
  Background sdk({"velnora-ipc", "listen", "20001", "--global", "--out", packets.string(), "--timeout-ms", "60000"});
  // The output file's appearance is taken as the sign that the listener is up. Starting the
  // installer sooner could lose the first packet, INIT, and fail the exact comparison at the end.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(packets); }));

  // These settings come back in the store's start URL: channel 7001 as qvr_downloader_channel_id,
  // and report_info in percent-encoded form.
  const std::string installer = s.harness().Stamp(
      R"({"channel_id":7001,"install_mode":2,"pullup_type":1,"report_info":{"source_id":""}})");
  // Install() would do this itself, but it also passes --mode=2. Here the mode has to come from
  // the stamp, so the harness is run directly and the server must be set by hand first.
  s.PointAtServer();
  // Engine type 1 brings in the box component. Without a filter only velnora is installed, and the
  // box files and the second setup run expected below would be missing.
  const ProgramResult r = s.harness().Run({"--disable-self-update=1", "--engine-type=1"}, installer);
  ASSERT_EQ(r.exit_code, 0) << s.harness().Log();

  // Files of both components.
  EXPECT_TRUE(fs::exists(s.Host(std::string(kInstallDir) + "\\5.1.0.10\\VelnoraStore.exe")));
  EXPECT_TRUE(fs::exists(s.Host(std::string(kInstallDir) + "\\5.1.0.10\\Velnora.exe")));
  EXPECT_TRUE(fs::exists(s.Host(std::string(kInstallDir) + "\\Uninstall.exe")));
  EXPECT_TRUE(fs::exists(s.Host("C:\\VelnoraData\\Component\\velnora.7z")));
  EXPECT_TRUE(fs::exists(s.Host("C:\\VelnoraData\\Component\\box\\Setup.exe")));

  // Product and component values.
  const Hive hklm = Hive::kLocalMachine;
  EXPECT_EQ(Str(hklm, kProductKey, "InstallPath"), "C:\\Program Files\\Morvane\\Velnora");
  EXPECT_EQ(Str(hklm, kProductKey, "VelnoraData"), "C:\\VelnoraData");
  EXPECT_EQ(Str(hklm, kProductKey, "Version"), "5.1.0.10");
  EXPECT_EQ(InstallerHarness::Value(hklm, kProductKey, "ExperimentId").type, platform::RegType::kSz);
  EXPECT_EQ(Str(hklm, std::string(kProductKey) + "\\Velnora", "Version"), "5.1.0.10");
  EXPECT_EQ(Str(hklm, "SOFTWARE\\VelnoraBox", "Version"), "2.0.0.1");
  EXPECT_EQ(Qword(hklm, kProductKey, "OemCounter") & 1, 1u);
  const std::string store_settings = std::string(kProductKey) + "\\Settings\\VelnoraStore";
  EXPECT_EQ(Qword(hklm, store_settings, "VelnoraAutoStartSwitch"), 1u);
  EXPECT_EQ(Qword(hklm, store_settings, "AppStoreAutoStartSwitch"), 1u);

  // Uninstall entry, URL protocol, silent marker.
  const std::string uninstaller = std::string(kInstallDir) + "\\Uninstall.exe";
  const std::string launcher = std::string(kInstallDir) + "\\VelnoraLauncher.exe";
  EXPECT_EQ(Str(hklm, kUninstallKey, "UninstallString"), uninstaller);
  EXPECT_EQ(Str(hklm, kUninstallKey, "DisplayIcon"), uninstaller);
  EXPECT_EQ(Str(hklm, kUninstallKey, "DisplayName"), "MorvaneQovira");
  EXPECT_EQ(Str(hklm, kUninstallKey, "DisplayVersion"), "5.1.0.10");
  EXPECT_FALSE(Str(hklm, kUninstallKey, "Publisher").empty());
  EXPECT_EQ(Str(Hive::kClassesRoot, "Velnora", ""), "Velnora class");
  EXPECT_EQ(Str(Hive::kClassesRoot, "Velnora", "URL Protocol"), launcher);
  EXPECT_EQ(Str(Hive::kClassesRoot, "Velnora\\DefaultIcon", "DefaultIcon"), launcher + ",1");
  // Both the program path and the %1 placeholder are quoted, so the space in "Program Files" or
  // one in the URL does not split an argument.
  EXPECT_EQ(Str(Hive::kClassesRoot, "Velnora\\shell\\open\\command", ""), "\"" + launcher + "\" \"%1\"");
  EXPECT_EQ(platform::reg::OpenKey(hklm, kMarkerKey), 0);

  // Shortcuts and their marks.
  const std::string user_key = kProductKey;
  EXPECT_EQ(Str(Hive::kCurrentUser, user_key + "\\Env\\Values", "LastLnk"), "MorvaneQovira.lnk");
  EXPECT_EQ(Qword(Hive::kCurrentUser, user_key + "\\Mark", "pcqvr.sdk.desktop_link.mark"), 1u);
  EXPECT_TRUE(fs::exists(s.Host(*platform::GetKnownFolder(platform::KnownFolder::kDesktop) + "\\MorvaneQovira.lnk")));
  EXPECT_TRUE(fs::exists(
      s.Host(*platform::GetKnownFolder(platform::KnownFolder::kCommonPrograms) + "\\MorvaneQovira.lnk")));

  // Each setup ran once with the install switches; the store started once
  // with the window-active URL.
  EXPECT_EQ(s.SetupRuns(), 2);
  // The count of two checked just before keeps this loop from passing with nothing to compare. The
  // first argument is the program's own path, which differs per component, so the comparison
  // starts at the second.
  for (const Json& e : s.DemoEvents()) {
    if (e.value("image", "") != "Setup.exe" || e.value("event", "") != "start") continue;
    const std::vector<std::string> argv = e["argv"];
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
              (std::vector<std::string>{"--install", "1", "--no-create-desktop-link", "1",
                                        "--no-create-start-menu-link", "1"}));
  }
  const std::vector<Json> starts = s.StoreStarts();
  // This has to stop the test on failure, since starts[0] is read next.
  ASSERT_EQ(starts.size(), 1u);
  const std::vector<std::string> argv = starts[0]["argv"];
  EXPECT_EQ(argv.front(), std::string(kInstallDir) + "\\5.1.0.10\\VelnoraStore.exe");
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
            (std::vector<std::string>{"--from", "1002", "--pseudo-protocol",
                                      "velnora://client/windowActive?qvr_downloader_channel_id=7001&report_info="
                                      "%7B%22source_id%22%3A%22%22%7D&silent=0",
                                      "--silent", ""}));

  // Download and install steps in order, in the log.
  const std::string log = s.harness().Log();
  // Each search begins where the previous line was found, so a line that occurs only earlier in
  // the log counts as missing. The list thus also requires both downloads to finish before the
  // first install starts.
  size_t at = 0;
  for (const char* line : {"start download velnora", "download success velnora", "start download box",
                           "download success box", "start install velnora", "execute setup success",
                           "install success velnora", "start install box", "install success box",
                           "set post registery success", "common_action, state complete"}) {
    const size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found;
  }

  // The waiting product heard every stage, in both namespaces' worth of
  // sends (this listener holds the Global channel).
  sdk.Kill(SIGTERM);
  sdk.Wait();
  std::vector<std::string> statuses;
  for (const Json& p : Packets(packets)) {
    if (p.value("msg_id", 0) != 80001) continue;
    const std::string status = p["data"].value("status", "");
    // Neighbouring repeats are folded because the number of progress packets is not fixed: INIT,
    // active, active, complete becomes INIT, active, complete. A stage that returns after a
    // different one is kept and fails the comparison.
    if (statuses.empty() || statuses.back() != status) statuses.push_back(status);
  }
  std::vector<std::string> expected = {"INIT", "active", "complete", "BeginInstall", "Installing", "Installed"};
  std::vector<std::string> without_repeats;
  for (const std::string& st : statuses) {
    if (st == "active" && !without_repeats.empty() && without_repeats.back() == "active") continue;
    without_repeats.push_back(st);
  }
  EXPECT_EQ(without_repeats, expected);
  bool stored_installed = false;
  for (const auto& rec : common::AllInstallStates()) stored_installed |= rec.pkgname == "com.example.game" && rec.status == "Installed";
  EXPECT_TRUE(stored_installed);
}

// All three runs share one prefix and one server, so the counts of setup runs, store starts and
// requests add up from run to run.
TEST(InstallSuccess, InstalledEngineSkipsTheDownloadAndFollowsPullupType) {
  InstallScenario s;
  s.Serve(InstallScenario::Engine());
  ASSERT_EQ(s.Install().exit_code, 0) << s.harness().Log();
  ASSERT_EQ(s.StoreStarts().size(), 1u);
  // Removed so that its presence after the second run can't be a leftover of the first.
  platform::reg::DeleteTree(Hive::kLocalMachine, kMarkerKey);

  // Second run, pullup_type 0: no download, the marker again, only the log
  // line instead of a store start.
  const int64_t gets = s.GetRequests("velnora.7z");
  ASSERT_EQ(s.Install({"--pullup-type=0"}).exit_code, 0) << s.harness().Log();
  EXPECT_EQ(s.GetRequests("velnora.7z"), gets);
  // The single run belongs to the first install, which without an engine type covered velnora
  // alone. The second run must add none.
  EXPECT_EQ(s.SetupRuns(), 1);
  EXPECT_EQ(s.StoreStarts().size(), 1u);
  EXPECT_EQ(platform::reg::OpenKey(Hive::kLocalMachine, kMarkerKey), 0);
  EXPECT_TRUE(s.harness().LogHas("NotifyMarketLaunch canceled.PullupType::kNone"));

  // Third run with pullup_type 2: the store starts again, silently.
  ASSERT_EQ(s.Install({"--pullup-type=2"}).exit_code, 0);
  ASSERT_TRUE(WaitFor([&] { return s.StoreStarts().size() == 2; }, std::chrono::seconds(10)));
  // Index 4 is the URL: the program path is 0, --from 1, its value 2 and --pseudo-protocol 3.
  const std::string url = s.StoreStarts()[1]["argv"][4];
  EXPECT_NE(url.find("&silent=1"), std::string::npos) << url;
}

TEST(InstallSuccess, ARunningStoreGetsTheUrlAsAMessage) {
  InstallScenario s;
  s.Serve(InstallScenario::Engine());
  ASSERT_EQ(s.Install().exit_code, 0) << s.harness().Log();
  // The store started by the install must have exited first. Otherwise it could be the one that
  // receives the message, and the test would not depend on the store it starts itself.
  ASSERT_TRUE(WaitFor([&] {
    for (const Json& e : s.DemoEvents()) {
      if (e.value("image", "") == "VelnoraStore.exe" && e.value("event", "") == "exit") return true;
    }
    return false;
  }, std::chrono::seconds(15)));

  // Set only around this one start, so that programs launched later in the test program do not get
  // the long lifetime too.
  setenv("VELNORA_DEMO_STORE_LIFETIME_MS", "20000", 1);
  Background store({s.Host(std::string(kInstallDir) + "\\5.1.0.10\\VelnoraStore.exe").string()});
  unsetenv("VELNORA_DEMO_STORE_LIFETIME_MS");
  ASSERT_TRUE(WaitFor([&] { return s.StoreStarts().size() == 2; }, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // its receiver comes up

  const std::string installer =
      s.harness().Stamp(R"({"install_mode":2,"client_pseudo_protocol":"velnora://app/open?pkgname=demo"})");
  s.PointAtServer();
  ASSERT_EQ(s.harness().Run({"--disable-self-update=1"}, installer).exit_code, 0) << s.harness().Log();
  // The URL must arrive as the content of a recorded event, exactly as stamped. It is polled for
  // because the running store may write it after the installer has exited.
  EXPECT_TRUE(WaitFor([&] {
    for (const Json& e : s.DemoEvents()) {
      if (e.value("event", "") == "10003" && e.value("content", "") == "velnora://app/open?pkgname=demo") return true;
    }
    return false;
  }, std::chrono::seconds(10)));
  // Two starts are the install's own and the one made by this test. A third would mean the
  // installer launched a store instead of passing the URL to the running one.
  EXPECT_EQ(s.StoreStarts().size(), 2u);
}

TEST(InstallSuccess, PackagesOnDiskAreKeptOrReplacedByTheirDigest) {
  InstallScenario s;
  s.Serve(InstallScenario::Engine());
  // The right store package is already there; a damaged box package too.
  const fs::path folder = s.Host("C:\\VelnoraData\\Component");
  fs::create_directories(folder);
  // The package store hands out the same file that Serve copied to the server, so the digest of
  // this copy matches the served one. The name must be the component's default served name.
  fs::copy_file(PackageStore::Get().Package("store", "store", "5.1.0.10"), folder / "velnora.7z");
  std::ofstream(folder / "box.7z", std::ios::binary) << "not the package";

  ASSERT_EQ(s.Install({"--engine-type=1"}).exit_code, 0) << s.harness().Log();
  EXPECT_EQ(s.GetRequests("velnora.7z"), 0);
  // At least one, not exactly one, because a download may take several requests.
  EXPECT_GE(s.GetRequests("box.7z"), 1);
  EXPECT_TRUE(s.harness().LogHas("already download md5"));
  // The placeholder is 15 bytes long, so a size equal to the served package shows that it was
  // replaced.
  EXPECT_EQ(fs::file_size(folder / "box.7z"), fs::file_size(s.server().content_dir() / "box.7z"));
}

TEST(InstallSuccess, ComponentTypesFollowTheFilterOrFullInstall) {
  PackageStore& p = PackageStore::Get();
  std::vector<Served> all = InstallScenario::Engine();
  all.push_back({"image", 3, "3.0.0.1", p.Package("image", "image", "3.0.0.1"), ""});
  all.push_back({"luma", 4, "4.0.0.1", p.Package("luma", "luma", "4.0.0.1"), ""});
  all.push_back({"rovplay", 5, "5.0.0.1", p.Package("rovplay", "rovplay", "5.0.0.1"), ""});
  all.push_back({"other", 0, "1.0.0.2", p.Package("other", "other", "1.0.0.2"), ""});
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> installed;
  };
  // Read against the type numbers above, engine type 1 keeps types 1, 2 and 3, engine type 2 keeps
  // 1 and 4, and a full install also keeps 5 and 0. Velnora, type 1, is in every row.
  const Case cases[] = {
      {{}, {"velnora"}},
      {{"--engine-type=1"}, {"velnora", "box", "image"}},
      {{"--engine-type=2"}, {"velnora", "luma"}},
      {{"--full-install=1"}, {"velnora", "box", "image", "luma", "rovplay", "other"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> c_args;
    // A new scenario per case gives an empty prefix and log, so no package or log line from an
    // earlier case can count for this one.
    InstallScenario s;
    s.Serve(all);
    // The download stage alone shows the kept list.
    c_args = c.args;
    c_args.push_back("--install-action=1");
    c_args.push_back("--sdk-product=filter");
    ASSERT_EQ(s.Install(c_args).exit_code, 0) << s.harness().Log();
    std::vector<std::string> installed;
    const std::string log = s.harness().Log();
    for (const char* name : {"velnora", "box", "image", "luma", "rovplay", "other"}) {
      // The line break ends the match at the full component name. Names are tried in the fixed
      // order of this list, so the result can be compared directly whatever order the downloads
      // finished in.
      if (log.find(std::string("download success ") + name + "\n") != std::string::npos) installed.push_back(name);
    }
    EXPECT_EQ(installed, c.installed) << c.args.size();
  }
}

}  // namespace
}  // namespace test
