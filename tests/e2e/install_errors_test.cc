// Every error code of a silent install, each from its real cause, and the
// fallbacks that turn a first failure into a completed install.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "devar/target_lock.h"
#include "tests/e2e/install_fixture.h"
#include "tests/e2e/install_snapshot.h"

namespace test {
namespace {

struct Case {
  const char* name;
  std::function<void(InstallScenario&)> prepare;
  int exit_code;
  std::vector<std::string> log_lines;
  bool install_stage;  // the failure came after the product key was written
};

// Test listings name a case rather than print its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

void Engine(InstallScenario& s) { s.Serve(InstallScenario::Engine()); }

// The store package served under a name with fault knobs; size and MD5
// still describe the real package.
void StoreWithKnobs(InstallScenario& s, const std::string& knobs) {
  auto engine = InstallScenario::Engine();
  engine[0].file = "velnora.7z?" + knobs;
  s.Serve(engine);
}

void StoreVariant(InstallScenario& s, const std::string& key, std::vector<std::string> mkpkg_args) {
  auto engine = InstallScenario::Engine();
  engine[0].package = PackageStore::Get().Package(key, "store", "5.1.0.10", std::move(mkpkg_args));
  s.Serve(engine);
}

// The registry store refuses to write the install path.
void RefuseInstallPath(InstallScenario& s) {
  Engine(s);
  s.PointAtServer();  // creates the store
  SQLite::Database db((s.harness().prefix().dir() / "registry.db").string(), SQLite::OPEN_READWRITE);
  db.exec(
      "CREATE TRIGGER refuse_install_path BEFORE INSERT ON reg_values WHEN NEW.fold = 'INSTALLPATH' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
      "CREATE TRIGGER refuse_install_path_update BEFORE UPDATE ON reg_values WHEN NEW.fold = 'INSTALLPATH' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
}

class InstallErrors : public ::testing::TestWithParam<Case> {};

TEST_P(InstallErrors, ExitCodeLogAndNoProductLeft) {
  const Case& c = GetParam();
  InstallScenario s;
  c.prepare(s);
  const ProgramResult r = s.Install();
  const std::string log = s.harness().Log();
  EXPECT_EQ(r.exit_code, c.exit_code) << log;
  for (const std::string& line : c.log_lines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  // A failed install leaves no product registration and starts no store.
  if (s.ProductKeyExists()) {
    Snapshot left;
    snapshot_detail::AddKey(&left, platform::Hive::kLocalMachine, kProductKey, {});
    std::string listed;
    for (const auto& [name, value] : left) listed += name + " = " + value + "\n";
    ADD_FAILURE() << "the product key is left (" << (c.install_stage ? "install" : "download") << " stage):\n"
                  << listed << log;
  }
  EXPECT_TRUE(s.StoreStarts().empty());
  EXPECT_TRUE(log.find("report installer error, error_code " + std::to_string(c.exit_code)) != std::string::npos);
}

const Case kCases[] = {
    {"ServiceDown", [](InstallScenario& s) { Engine(s); s.ServiceMode("update", "http500"); }, 1,
     {"curl post error, httpcode 500, errorcode 0", "winhttp post error, httpcode 500",
      "network doctor: http_500 ", "details 500 0 500"},
     false},
    {"AnswerNotUsable", [](InstallScenario& s) { Engine(s); s.ServiceMode("update", "code1"); }, 6, {}, false},
    {"UnsafeComponentName",
     [](InstallScenario& s) {
       auto engine = InstallScenario::Engine();
       engine[1].name = "..\\..\\evil";
       engine[1].file = "box.7z";
       s.Serve(engine);
     },
     6, {"refused component name"}, false},
    {"DownloadAndFallbackFail", [](InstallScenario& s) { StoreWithKnobs(s, "fail_nth=1&fail_times=100000"); }, 2,
     {"curl download error, code: 31", "winhttp download error, httpcode 500", "details 31 ",
      "network doctor: http_500 "},
     false},
    {"CorruptPackageOnServer",
     [](InstallScenario& s) {
       StoreWithKnobs(s, "v=1");
       std::ofstream(s.server().content_dir() / "velnora.7z", std::ios::binary | std::ios::trunc)
           << "these are not the bytes the service described";
     },
     7, {"compare md5 fail", "details 1 ", "message https://127.0.0.1:", "network doctor: none "}, false},
    {"BrokenArchive",
     [](InstallScenario& s) {
       auto engine = InstallScenario::Engine();
       engine[0].package = PackageStore::Get().BrokenPackage();
       s.Serve(engine);
     },
     5, {"extract file fail, error code:"}, true},
    {"SetupFails", [](InstallScenario& s) { StoreVariant(s, "store-exit1", {"--setup-exit", "1"}); }, 3,
     {"execute setup fail, result 1", "details 1 "}, true},
    {"StoreWithoutUninstaller",
     [](InstallScenario& s) { StoreVariant(s, "store-no-uninstall", {"--omit", "Uninstall.exe"}); }, 9,
     {"file not found, Uninstall.exe", "message Uninstall.exe"}, true},
    {"RegistryRefusesWrites", RefuseInstallPath, 4, {"set pre registery fail"}, true},
};

INSTANTIATE_TEST_SUITE_P(Codes, InstallErrors, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(InstallErrors, BrokenArchiveIsTriedThreeTimesAndWritesNothingOutside) {
  InstallScenario s;
  auto engine = InstallScenario::Engine();
  engine[0].package = PackageStore::Get().BrokenPackage();
  s.Serve(engine);
  EXPECT_EQ(s.Install().exit_code, 5);
  EXPECT_EQ(s.harness().LogCount("extract file fail, error code:"), 3u);
  EXPECT_EQ(s.SetupRuns(), 0);
}

TEST(InstallErrors, SecondTransportsCompleteTheInstall) {
  // The update service fails once, each package's probe fails twice: the
  // second transport brings the list and the packages, and the completed
  // install reports success.
  InstallScenario s;
  StoreWithKnobs(s, "fail_nth=1&fail_times=2");
  s.ServiceMode("update", "http500", 1);
  const ProgramResult r = s.Install();
  const std::string log = s.harness().Log();
  EXPECT_EQ(r.exit_code, 0) << log;
  EXPECT_NE(log.find("curl post error, httpcode 500"), std::string::npos);
  EXPECT_NE(log.find("curl download error, code: 31"), std::string::npos);
  EXPECT_NE(log.find("install success velnora"), std::string::npos);
  EXPECT_EQ(s.StoreStarts().size(), 1u);
}

TEST(InstallErrors, APackageAnotherDownloaderHoldsIsNeitherFetchedNorWrittenBeside) {
  // The second transport must not write the file the other downloader is
  // writing: the install ends with the download error instead.
  InstallScenario s;
  Engine(s);
  devar::TargetLock other;
  ASSERT_EQ(other.Acquire("C:\\Packages\\velnora.7z"), devar::TargetLock::State::kHeld);
  const ProgramResult r = s.Install({"--download-directory=C:\\Packages"});
  const std::string log = s.harness().Log();
  EXPECT_EQ(r.exit_code, 2) << log;
  EXPECT_NE(log.find("is being downloaded by another downloader"), std::string::npos) << log;
  EXPECT_EQ(log.find("winhttp download"), std::string::npos) << log;
  EXPECT_LE(s.GetRequests("velnora.7z"), 0);
  EXPECT_FALSE(fs::exists(InstallScenario::Host("C:\\Packages\\velnora.7z")));
}

TEST(InstallErrors, UnsafeNameWritesNothingOutsideTheComponentFolder) {
  InstallScenario s;
  auto engine = InstallScenario::Engine();
  engine[0].name = "../../../velnora";
  engine[0].file = "velnora.7z";
  s.Serve(engine);
  EXPECT_EQ(s.Install().exit_code, 6);
  EXPECT_LE(s.GetRequests("velnora.7z"), 0);
  EXPECT_FALSE(fs::exists(s.Host("C:\\velnora.7z")));
}

}  // namespace
}  // namespace test
