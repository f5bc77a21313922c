// Managed deployment against the devserver: the result file of every ending
// (validated against its schema), the progress file of a silent install,
// and the offline bundle (made online, installed with the devserver gone,
// refused when a byte changed).
#include <gtest/gtest.h>
#include <signal.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "tests/e2e/install_fixture.h"
#include "tests/e2e/install_snapshot.h"
#include "tests/e2e/result_schema.h"
#include "tests/support/files.h"

namespace test {
namespace {

using Json = nlohmann::json;

// Runs the real installer against a local devserver and judges it by the files it leaves: the
// result file, the progress file and the offline bundle. The endings are a table: each row
// prepares a fresh scenario, then one shared test runs the installer and compares its result file
// with the row. Runs that must be caught halfway start in the background and are polled until
// their download begins, then cancelled or crashed. The bundle tests need an online run first,
// which makes the bundle; they then install from it on fresh prefixes with no devserver at all.
constexpr char kAppDir[] = "C:\\Program Files\\Morvane\\Velnora\\Application";

// A folder of the test's own outside every prefix, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "velnora-deploy-XXXXXX").string();
    // mkdtemp writes the real name over the X's in tmpl's own buffer, so dir_ can be set only
    // after this call. A failure ends the whole test program, since gtest's ASSERT macros cannot
    // be used in a constructor.
    if (!mkdtemp(tmpl.data())) std::abort();
    dir_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec, which is ignored here, instead
    // of throwing out of a destructor.
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }
  // The Windows spelling the installer takes (drive Z is the host's root).
  std::string Windows(const std::string& name) const { return platform::WindowsPath(dir_ / name); }

 private:
  fs::path dir_;
};

// With exceptions off, text that does not parse gives a discarded value whose is_object() is
// false. Callers can therefore poll a file that is not complete yet, as long as they test
// is_object() before they look up a key.
Json ReadJson(const fs::path& file) { return Json::parse(ReadFile(file), nullptr, false); }

// The checks every finished result file passes.
void CheckResult(const Json& j, int exit_code, const std::string& ending, InstallScenario& s) {
  // operator[] on a const Json needs an object that has the key, so this check comes before the
  // lookups. Being fatal inside a helper, it leaves CheckResult only; the calling test goes on.
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j["schema_version"], 1);
  EXPECT_EQ(j["ending"], ending) << j.dump(2);
  EXPECT_EQ(j["exit_code"], exit_code) << j.dump(2);
  EXPECT_TRUE(j["finished_at"].is_number());
  EXPECT_TRUE(j["network_doctor"].is_null() || j["network_doctor"].is_object());
  // The log named is the run's log.
  const std::string log = j.value("log_file", "");
  // The result file gives the log's Windows path, which is mapped to the host before reading.
  // Whole contents are compared, so call this only after the installer has ended and its log has
  // stopped growing.
  EXPECT_EQ(ReadFile(platform::HostPath(log)), s.harness().Log()) << log;
}

void Engine(InstallScenario& s) { s.Serve(InstallScenario::Engine()); }

void StoreVariant(InstallScenario& s, const std::string& key, std::vector<std::string> mkpkg_args) {
  auto engine = InstallScenario::Engine();
  engine[0].package = PackageStore::Get().Package(key, "store", "5.1.0.10", std::move(mkpkg_args));
  s.Serve(engine);
}

void StoreWithKnobs(InstallScenario& s, const std::string& knobs) {
  auto engine = InstallScenario::Engine();
  // The knobs travel as a query string on the file name: "v=1" gives "velnora.7z?v=1". The package
  // itself stays the standard one.
  engine[0].file = "velnora.7z?" + knobs;
  s.Serve(engine);
}

struct Ending {
  const char* name;
  // Has to serve an engine itself, because the test serves none; it runs before the installer
  // starts.
  std::function<void(InstallScenario&)> prepare;
  int exit_code;
  const char* exit_name;
  const char* stage_reached;
};
// gtest finds this by argument-dependent lookup and prints the row's name in failures instead of
// the struct's bytes; it must stay in Ending's namespace.
void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

// stage_reached separates the failures: service, download and digest errors stop at "download",
// while setup, registry, extraction and missing-file errors stop at "install". Names become test
// name suffixes, so they must be unique and made of letters and digits.
const Ending kEndings[] = {
    {"Success", Engine, 0, "success", "complete"},
    {"ServiceDown", [](InstallScenario& s) { Engine(s); s.ServiceMode("update", "http500"); }, 1,
     "update_request_failed", "download"},
    {"DownloadAndFallbackFail", [](InstallScenario& s) { StoreWithKnobs(s, "fail_nth=1&fail_times=100000"); }, 2,
     "download_failed", "download"},
    {"SetupFails", [](InstallScenario& s) { StoreVariant(s, "store-exit1", {"--setup-exit", "1"}); }, 3,
     "setup_failed", "install"},
    {"RegistryRefusesWrites",
     [](InstallScenario& s) {
       Engine(s);
       s.PointAtServer();
       // Opened without OPEN_CREATE, so registry.db must already exist here.
       SQLite::Database db((s.harness().prefix().dir() / "registry.db").string(), SQLite::OPEN_READWRITE);
       // The trigger is stored in the database file, so it also fires on the installer's own
       // connection; a TEMP trigger would be seen by this connection alone. It refuses inserts of
       // one value, and other values can still be written.
       db.exec("CREATE TRIGGER refuse BEFORE INSERT ON reg_values WHEN NEW.fold = 'INSTALLPATH' "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
     },
     4, "registry_write_failed", "install"},
    {"BrokenArchive",
     [](InstallScenario& s) {
       auto engine = InstallScenario::Engine();
       engine[0].package = PackageStore::Get().BrokenPackage();
       s.Serve(engine);
     },
     5, "extraction_failed", "install"},
    {"AnswerNotUsable", [](InstallScenario& s) { Engine(s); s.ServiceMode("update", "code1"); }, 6,
     "update_answer_invalid", "download"},
    {"CorruptPackageOnServer",
     [](InstallScenario& s) {
       StoreWithKnobs(s, "v=1");
       // Overwritten after the scenario is served, so the server hands out bytes that no longer
       // match the package's digest.
       std::ofstream(s.server().content_dir() / "velnora.7z", std::ios::binary | std::ios::trunc) << "not it";
     },
     7, "package_digest_mismatch", "download"},
    {"StoreWithoutUninstaller",
     [](InstallScenario& s) { StoreVariant(s, "store-no-uninstall", {"--omit", "Uninstall.exe"}); }, 9,
     "expected_file_missing", "install"},
};

class ResultFileEndings : public ::testing::TestWithParam<Ending> {};

TEST_P(ResultFileEndings, WrittenValidAndTellsTheOutcome) {
  const Ending& e = GetParam();
  InstallScenario s;
  e.prepare(s);
  TempDir out;
  const ProgramResult r = s.Install({"--engine-type=1", "--result-file=" + out.Windows("result.json")});
  ASSERT_EQ(r.exit_code, e.exit_code) << s.harness().Log();
  const fs::path file = out.dir() / "result.json";
  const Json j = ReadJson(file);
  CheckResult(j, e.exit_code, e.exit_code == 0 ? "success" : "failure", s);
  EXPECT_EQ(SchemaErrors(file), "");
  EXPECT_EQ(j["exit_name"], e.exit_name);
  EXPECT_EQ(j["error"]["code"], e.exit_code);
  EXPECT_EQ(j["stage_reached"], e.stage_reached);
  EXPECT_EQ(j["action"], "install");
  // Nothing is left beside it: no temporary sibling, no crash variant.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.dir()), fs::directory_iterator()), 1);
  // Failed runs stop here, since they need not have both components or any download figures.
  if (e.exit_code != 0) return;
  // A whole install: both components, verified, downloaded and timed.
  ASSERT_EQ(j["components"].size(), 2u);
  uint64_t bytes = 0;
  for (const Json& c : j["components"]) {
    EXPECT_EQ(c["source"], "downloaded");
    EXPECT_TRUE(c["digest_checked"].get<bool>());
    EXPECT_EQ(c["downloader_result"], 0);
    EXPECT_TRUE(c["download_seconds"].is_number());
    EXPECT_TRUE(c["install_seconds"].is_number());
    bytes += c["bytes"].get<uint64_t>();
  }
  EXPECT_EQ(j["components"][0]["name"], "velnora");
  EXPECT_EQ(j["components"][0]["version"], "5.1.0.10");
  EXPECT_EQ(j["download"]["bytes"], bytes);
  // The machine is new, so there is no earlier partial download to resume.
  EXPECT_EQ(j["download"]["resumed_bytes"], 0);
  EXPECT_GE(j["download"]["connections"].get<int>(), 1);
}

INSTANTIATE_TEST_SUITE_P(Codes, ResultFileEndings, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

// The store client's package paced to last about `seconds` over all the
// installer's connections (one per processor), so a run can be caught in
// its download on any machine.
void SlowStore(InstallScenario& s, int seconds) {
  auto engine = InstallScenario::Engine();
  engine[0].file = PacedFile(engine[0], seconds);
  s.Serve(engine);
}

std::vector<std::string> SilentArgs(std::vector<std::string> extra) {
  // Background takes a whole command line, program name included, while s.Install and h.Run are
  // given the options alone.
  std::vector<std::string> args = {"VelnoraInstaller.exe", "--mode=2", "--disable-self-update=1"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(ResultFile, CancelledDownload) {
  InstallScenario s;
  SlowStore(s, 30);
  // Background does not go through s.Install, so the machine is pointed at the devserver by hand,
  // before the installer starts.
  s.PointAtServer();
  TempDir out;
  const fs::path file = out.dir() / "result.json";
  Background installer(SilentArgs({"--result-file=" + out.Windows("result.json")}));
  // The file is read while the installer may still be about to write it. is_object() comes first
  // because value() throws on anything that is not an object.
  ASSERT_TRUE(WaitFor([&] {
    const Json j = ReadJson(file);
    return j.is_object() && j.value("stage_reached", "") == "download";
  }))
      << s.harness().Log();
  EXPECT_EQ(ReadJson(file)["ending"], "running");
  EXPECT_EQ(SchemaErrors(file), "");
  // The stage alone does not show that a package is on its way; the log line does, so the cancel
  // lands in a running download.
  ASSERT_TRUE(WaitFor([&] { return s.harness().LogHas("start download velnora"); }));
  const ProgramResult r = RunProgram({"velnora-ipc", "send", "10008", "50002", "{\"code\":3}", "--global"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Exit code 9 is also that of a missing expected file (StoreWithoutUninstaller). The ending
  // tells them apart: "cancelled" here, "failure" there.
  EXPECT_EQ(installer.Wait(std::chrono::seconds(60)), 9);
  const Json j = ReadJson(file);
  CheckResult(j, 9, "cancelled", s);
  EXPECT_EQ(SchemaErrors(file), "");
  EXPECT_EQ(j["stage_reached"], "download");
}

TEST(ResultFile, AnotherInstallerRunning) {
  InstallerHarness h;
  // Stands in for the other installer. It must outlive the run below, as the name is held only as
  // long as this object.
  platform::NamedMutex held;
  bool exists = false;
  ASSERT_TRUE(held.Create("Global\\VelnoraInstaller.exe", &exists));
  TempDir out;
  const ProgramResult r = h.Run({"--mode=2", "--disable-self-update=1", "--result-file=" + out.Windows("r.json")});
  // The exit code is 0 although nothing was installed, so a caller has to read the ending, the
  // exit name or error code 101 to tell this from a success.
  EXPECT_EQ(r.exit_code, 0);
  const fs::path file = out.dir() / "r.json";
  const Json j = ReadJson(file);
  EXPECT_EQ(SchemaErrors(file), "");
  EXPECT_EQ(j["ending"], "another_installer_running");
  EXPECT_EQ(j["exit_code"], 0);
  EXPECT_EQ(j["exit_name"], "another_installer_running");
  EXPECT_EQ(j["error"]["code"], 101);
  EXPECT_EQ(j["stage_reached"], "not_started");
}

// A crash the crash logger catches puts the crash variant in place: the
// state of the last stage, no exit code.
TEST(ResultFile, CrashDuringTheDownload) {
  InstallScenario s;
  SlowStore(s, 30);
  s.PointAtServer();
  TempDir out;
  const fs::path file = out.dir() / "result.json";
  Background installer(SilentArgs({"--result-file=" + out.Windows("result.json")}));
  ASSERT_TRUE(WaitFor([&] { return s.harness().LogHas("start download velnora"); })) << s.harness().Log();
  // SIGSEGV can be caught, so the crash logger gets to run; a SIGKILL would end the process
  // without it.
  installer.Kill(SIGSEGV);
  EXPECT_EQ(installer.Wait(std::chrono::seconds(30)), -1);  // ended by the signal
  const Json j = ReadJson(file);
  EXPECT_EQ(SchemaErrors(file), "");
  EXPECT_EQ(j["ending"], "crashed") << j.dump(2);
  EXPECT_TRUE(j["exit_code"].is_null());
  EXPECT_EQ(j["stage_reached"], "download");
  EXPECT_TRUE(s.harness().LogHas("CrashHandler: Crash!!!"));
  EXPECT_FALSE(fs::exists(out.dir() / "result.json.crash"));
}

TEST(ProgressFile, LinesOfASilentInstall) {
  InstallScenario s;
  SlowStore(s, 4);
  TempDir out;
  const ProgramResult r = s.Install({"--engine-type=1", "--progress-file=" + out.Windows("progress.jsonl")});
  ASSERT_EQ(r.exit_code, 0) << s.harness().Log();
  std::vector<Json> lines;
  std::ifstream in(out.dir() / "progress.jsonl");
  for (std::string line; std::getline(in, line);) {
    lines.push_back(Json::parse(line, nullptr, false));
    ASSERT_TRUE(lines.back().is_object()) << line;
  }
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front()["stage"], "start");
  EXPECT_EQ(lines.back()["stage"], "complete");
  EXPECT_EQ(lines.back()["percent"], 100);
  int downloads = 0, installs = 0, with_speed = 0;
  double last_percent = 0;
  for (const Json& l : lines) {
    // contains() is also true for a null value: each line must carry every key, but speed and
    // seconds_left may be null, which is why they are tested with is_number() below.
    for (const char* key : {"time", "stage", "component", "percent", "bytes", "total_bytes", "speed", "seconds_left"}) {
      EXPECT_TRUE(l.contains(key)) << key << " " << l.dump();
    }
    if (l["stage"] == "download") {
      ++downloads;
      // The percentage covers the whole download and not one component, so it may stand still
      // between lines (40, 40) but never drop (40, 39).
      EXPECT_GE(l["percent"].get<double>(), last_percent);
      last_percent = l["percent"].get<double>();
      with_speed += l["speed"].is_number() && l["seconds_left"].is_number();
    }
    installs += l["stage"] == "install";
  }
  EXPECT_GE(downloads, 2);
  EXPECT_EQ(installs, 2);
  EXPECT_GE(with_speed, 1);
}

// Makes a bundle of the standard engine against a devserver that is gone
// when this returns.
void MakeBundle(const TempDir& out) {
  InstallScenario s;
  Engine(s);
  const ProgramResult r = s.Install({"--engine-type=1", "--make-bundle=" + out.Windows("bundle"),
                                     "--result-file=" + out.Windows("make.json")});
  // A failure here returns from MakeBundle only; BundleDamage therefore looks for the manifest
  // itself before using the bundle.
  ASSERT_EQ(r.exit_code, 0) << s.harness().Log();
  const Json made = ReadJson(out.dir() / "make.json");
  EXPECT_EQ(made["ending"], "success");
  EXPECT_EQ(made["action"], "make_bundle");
  EXPECT_EQ(SchemaErrors(out.dir() / "make.json"), "");
  // Nothing installed, nothing registered.
  EXPECT_EQ(InstallerHarness::Value(platform::Hive::kLocalMachine, kProductKey, "InstallPath").type,
            platform::RegType::kNone);
  EXPECT_FALSE(fs::exists(s.Host(kAppDir)));
  EXPECT_EQ(s.SetupRuns(), 0);
  EXPECT_TRUE(s.server().Stop());
}

TEST(Bundle, InstallsOfflineToTheStateOfAnOnlineInstall) {
  Snapshot online;
  {
    InstallScenario s;
    Engine(s);
    ASSERT_EQ(s.Install({"--engine-type=1"}).exit_code, 0) << s.harness().Log();
    // Taken while the scenario is alive, because TakeSnapshot reads the current machine and the
    // prefix goes away with s.
    online = TakeSnapshot();
  }
  TempDir out;
  MakeBundle(out);
  const Json manifest = ReadJson(out.dir() / "bundle" / "manifest.json");
  ASSERT_EQ(manifest["packages"].size(), 2u) << manifest.dump(2);
  for (const Json& p : manifest["packages"]) {
    const fs::path package = out.dir() / "bundle" / p["file"].get<std::string>();
    EXPECT_EQ(fs::file_size(package), p["size"].get<uint64_t>());
    EXPECT_EQ(base::Md5Hex(ReadFile(package)), p["md5"]);
  }
  EXPECT_TRUE(fs::exists(out.dir() / "bundle" / "answer.json"));

  // Fresh machines whose services are all unreachable: a plain install,
  // and an install-only run (no download stage) whose download folder holds
  // a stale copy of a package.
  struct Offline {
    const char* name;
    std::vector<std::string> args;
    bool stale_package;
  };
  const Offline runs[] = {{"install", {}, false}, {"install only", {"--install-action=2"}, true}};
  for (const Offline& o : runs) {
    SCOPED_TRACE(o.name);
    InstallerHarness h;
    if (o.stale_package) {
      const fs::path stale = platform::HostPath("C:\\VelnoraData\\Component\\velnora.7z");
      fs::create_directories(stale.parent_path());
      // Has the name of a bundle package but other content. An installer that picked it up would
      // fail its digest check or miss the "bundle" source expected below.
      std::ofstream(stale, std::ios::binary) << "an older download";
    }
    std::vector<std::string> args = {"--mode=2", "--engine-type=1", "--bundle=" + out.Windows("bundle"),
                                     "--result-file=" + out.Windows("offline.json")};
    args.insert(args.end(), o.args.begin(), o.args.end());
    const ProgramResult r = h.Run(args);
    ASSERT_EQ(r.exit_code, 0) << h.Log();
    const std::vector<std::string> differences = SnapshotDifferences(online, TakeSnapshot());
    EXPECT_TRUE(differences.empty()) << ::testing::PrintToString(differences);
    EXPECT_FALSE(h.LogHas("curl post")) << "a service was asked";
    EXPECT_FALSE(h.LogHas("IsNeedSelfUpdate"));
    const Json j = ReadJson(out.dir() / "offline.json");
    EXPECT_EQ(SchemaErrors(out.dir() / "offline.json"), "");
    EXPECT_EQ(j["ending"], "success");
    EXPECT_EQ(j["action"], "install_from_bundle");
    EXPECT_EQ(j["download"]["bytes"], 0);
    for (const Json& c : j["components"]) {
      EXPECT_EQ(c["source"], "bundle");
      EXPECT_TRUE(c["digest_checked"].get<bool>());
    }
  }
}

struct Damage {
  const char* name;
  std::function<void(const fs::path& bundle)> apply;
  const char* file;  // the file the failure names
};
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

void FlipByte(const fs::path& file, size_t at) {
  std::string bytes = ReadFile(file);
  ASSERT_GT(bytes.size(), at);
  // Inverting all eight bits always changes the byte (0x7B becomes 0x84) and keeps the file's
  // size, so a size check alone cannot notice the damage.
  bytes[at] = static_cast<char>(~bytes[at]);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A missing package is expected to end like a changed one, with exit code 7 and the file's name in
// the message.
const Damage kDamages[] = {
    {"ChangedPackageByte", [](const fs::path& b) { FlipByte(b / "box.7z", 100); }, "box.7z"},
    {"MissingPackage", [](const fs::path& b) { fs::remove(b / "velnora.7z"); }, "velnora.7z"},
    {"ChangedAnswer", [](const fs::path& b) { FlipByte(b / "answer.json", 5); }, "answer.json"},
};

// Each damage with a plain install and with an install-only run.
class BundleDamage : public ::testing::TestWithParam<std::tuple<Damage, const char*>> {};

TEST_P(BundleDamage, FailsAsACorruptDownloadAndInstallsNothing) {
  // One bundle for every case, made by the first.
  static TempDir made;
  // Runs once per process, whichever case comes first, so a single filtered case also works. A
  // failed attempt is not repeated: every case then stops at the assertion below.
  static const bool ready = [] {
    MakeBundle(made);
    return fs::exists(made.dir() / "bundle" / "manifest.json");
  }();
  ASSERT_TRUE(ready);
  const auto& [d, action] = GetParam();
  TempDir out;
  // Each case damages its own copy, leaving the shared bundle whole. Without the recursive option
  // only the files directly in the folder are copied, so this relies on a flat bundle.
  fs::copy(made.dir() / "bundle", out.dir() / "bundle");
  d.apply(out.dir() / "bundle");
  InstallerHarness h;
  const ProgramResult r =
      h.Run({"--mode=2", "--engine-type=1", "--bundle=" + out.Windows("bundle"),
             "--result-file=" + out.Windows("r.json"), std::string("--install-action=") + action});
  EXPECT_EQ(r.exit_code, 7) << h.Log();
  EXPECT_EQ(InstallerHarness::Value(platform::Hive::kLocalMachine, kProductKey, "InstallPath").type,
            platform::RegType::kNone);
  // With box.7z damaged, the store client's package is intact, yet it must not be installed
  // either: the whole bundle is checked before the first component is laid out.
  EXPECT_FALSE(fs::exists(platform::HostPath(kAppDir)));
  EXPECT_FALSE(fs::exists(platform::HostPath("C:\\VelnoraData\\Component\\box")));
  const Json j = ReadJson(out.dir() / "r.json");
  EXPECT_EQ(SchemaErrors(out.dir() / "r.json"), "");
  EXPECT_EQ(j["ending"], "failure");
  EXPECT_EQ(j["exit_name"], "package_digest_mismatch");
  const std::string message = j["error"]["messages"][0];
  EXPECT_NE(message.find(d.file), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Files, BundleDamage,
                         ::testing::Combine(::testing::ValuesIn(kDamages), ::testing::Values("0", "2")),
                         [](const auto& info) {
                           // The action is part of the name because each damage occurs twice, as
                           // in ChangedAnswer_Action0 and ChangedAnswer_Action2, and gtest
                           // requires unique names.
                           return std::string(std::get<0>(info.param).name) + "_Action" + std::get<1>(info.param);
                         });

}  // namespace
}  // namespace test
