// A silent install steered from outside: pre-download for a requesting
// product and the install from its cached list, the control message
// (pause, resume, end) during a download, and a killed installer that
// resumes its download on the next start and counts the resumed bytes in
// its result file.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/product_settings.h"
#include "common/stores/install_states.h"
#include "common/stores/oem_table.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "tests/e2e/install_fixture.h"
#include "tests/support/files.h"
#include "wrapper/install_silent.h"

namespace test {
namespace {

using Json = nlohmann::json;

// The 80001 records a listener wrote so far.
std::vector<Json> StateRecords(const fs::path& file) {
  std::vector<Json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    auto j = Json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.value("msg_id", 0) == 80001) out.push_back(j["data"]);
  }
  return out;
}

int64_t LastCompleted(const fs::path& file) {
  int64_t last = -1;
  for (const Json& r : StateRecords(file)) {
    if (r.value("status", "") == "active" && !r.value("completedLength", "").empty()) {
      last = std::stoll(r.value("completedLength", "0"));
    }
  }
  return last;
}

std::vector<std::string> InstallerArgs(const InstallScenario& s, std::vector<std::string> extra) {
  std::vector<std::string> args = {"VelnoraInstaller.exe", "--mode=2", "--disable-self-update=1"};
  args.insert(args.end(), extra.begin(), extra.end());
  (void)s;
  return args;
}

TEST(InstallControl, PredownloadForAProductThenInstallFromItsCachedList) {
  InstallScenario s;
  s.Serve(InstallScenario::Engine());
  const fs::path global = s.harness().prefix().dir() / "sdk-global.jsonl";
  const fs::path local = s.harness().prefix().dir() / "sdk-local.jsonl";
  Background g({"velnora-ipc", "listen", "20001", "--global", "--out", global.string(), "--timeout-ms", "60000"});
  Background l({"velnora-ipc", "listen", "20001", "--local", "--out", local.string(), "--timeout-ms", "60000"});
  ASSERT_TRUE(WaitFor([&] { return fs::exists(global) && fs::exists(local); }));

  ASSERT_EQ(s.Install({"--install-action=1", "--sdk-product=demo"}).exit_code, 0) << s.harness().Log();
  EXPECT_EQ(s.SetupRuns(), 0);
  EXPECT_TRUE(fs::exists(s.Host("C:\\VelnoraData\\Component\\velnora.7z")));
  // Download only: no install marker, no store started, no shortcuts.
  EXPECT_NE(platform::reg::OpenKey(platform::Hive::kLocalMachine, wrapper::InstallSilent::kMarkerKey), 0);
  EXPECT_TRUE(s.StoreStarts().empty());
  EXPECT_FALSE(fs::exists(s.Host(*platform::GetKnownFolder(platform::KnownFolder::kDesktop) + "\\MorvaneQovira.lnk")));
  EXPECT_FALSE(
      fs::exists(s.Host(*platform::GetKnownFolder(platform::KnownFolder::kCommonPrograms) + "\\MorvaneQovira.lnk")));
  // Both namespaces heard the pre-download task from INIT to complete.
  ASSERT_TRUE(WaitFor([&] {
    auto a = StateRecords(global), b = StateRecords(local);
    return !a.empty() && !b.empty() && a.back().value("status", "") == "complete" &&
           b.back().value("status", "") == "complete";
  }, std::chrono::seconds(10)));
  for (const fs::path& f : {global, local}) {
    const std::vector<Json> records = StateRecords(f);
    EXPECT_EQ(records.front().value("status", ""), "INIT");
    for (const Json& r : records) {
      EXPECT_EQ(r.value("pkgname", ""), "pcqvrsdk.predownload.demo");
      EXPECT_EQ(r.value("source", ""), "demo");
      EXPECT_EQ(r.value("installing_market", false), true);
    }
  }
  common::ProductSettings::Instance().Init("Velnora");
  bool stored = false;
  for (const auto& r : common::AllInstallStates()) stored |= r.pkgname == "pcqvrsdk.predownload.demo" && r.status == "complete";
  EXPECT_TRUE(stored);
  EXPECT_TRUE(oem::OemTable().ReadClientUpdateInfo(2000).has_value());

  // The install for the same product takes the cached list: the update
  // service is not asked again, and the entry is gone afterwards.
  const int64_t asked = ServiceRequestCount(s.server(), "update");
  ASSERT_EQ(s.Install({"--install-action=2", "--sdk-product=demo"}).exit_code, 0) << s.harness().Log();
  EXPECT_EQ(ServiceRequestCount(s.server(), "update"), asked);
  EXPECT_EQ(s.SetupRuns(), 1);
  EXPECT_FALSE(oem::OemTable().ReadClientUpdateInfo(2000).has_value());
  EXPECT_TRUE(s.harness().LogHas("install success velnora"));
}

TEST(InstallControl, InstallFromCacheWithoutAListFails) {
  InstallScenario s;
  s.Serve(InstallScenario::Engine());
  EXPECT_EQ(s.Install({"--install-action=2", "--sdk-product=none"}).exit_code, 6);
  EXPECT_TRUE(s.harness().LogHas("no cached component list"));
}

TEST(InstallControl, PauseResumeAndEndDuringADownload) {
  InstallScenario s;
  auto engine = InstallScenario::Engine();
  engine[0].file = PacedFile(engine[0], 30);
  s.Serve(engine);
  s.PointAtServer();
  const fs::path sdk = s.harness().prefix().dir() / "sdk.jsonl";
  Background listener({"velnora-ipc", "listen", "20001", "--global", "--out", sdk.string(), "--timeout-ms", "60000"});
  ASSERT_TRUE(WaitFor([&] { return fs::exists(sdk); }));
  Background installer(InstallerArgs(s, {"--install-action=1", "--sdk-product=ctl"}));
  ASSERT_TRUE(WaitFor([&] { return LastCompleted(sdk) > 0; })) << s.harness().Log();

  const auto control = [](int code) {
    const ProgramResult r =
        RunProgram({"velnora-ipc", "send", "10008", "50002", "{\"code\":" + std::to_string(code) + "}", "--global"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  };
  control(1);
  ASSERT_TRUE(WaitFor([&] { return s.harness().LogHas("download paused"); }, std::chrono::seconds(5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  const int64_t paused_at = LastCompleted(sdk);
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_EQ(LastCompleted(sdk), paused_at) << "bytes arrived while paused";

  control(2);
  ASSERT_TRUE(WaitFor([&] { return LastCompleted(sdk) > paused_at; }, std::chrono::seconds(10)));

  control(3);
  // A cancelled install is never read as a success: the package never
  // landed (9), in the exit code, the last state and the log.
  EXPECT_EQ(installer.Wait(std::chrono::seconds(30)), 9);
  EXPECT_TRUE(WaitFor([&] {
    const std::vector<Json> records = StateRecords(sdk);
    return !records.empty() && records.back().value("status", "") == "error";
  }, std::chrono::seconds(10)));
  const std::string log = s.harness().Log();
  EXPECT_NE(log.find("download cancelled velnora"), std::string::npos) << log;
  EXPECT_NE(log.find("file not found, velnora.7z"), std::string::npos) << log;
  EXPECT_EQ(log.find("download success velnora"), std::string::npos);
  EXPECT_EQ(log.find("report installer error"), std::string::npos);
  EXPECT_EQ(log.find("state complete"), std::string::npos);
  // The partial download stays for the next run.
  EXPECT_TRUE(fs::exists(s.Host("C:\\VelnoraData\\Component\\velnora.7z.temp")));
  EXPECT_FALSE(fs::exists(s.Host("C:\\VelnoraData\\Component\\velnora.7z")));
}

// A cancel once the install stage has begun is too late to undo what the
// setup program did: the install completes, links and all, and is never
// left half done.
TEST(InstallControl, EndDuringTheInstallStageCompletesTheInstall) {
  InstallScenario s;
  s.Serve(InstallScenario::Engine());
  s.PointAtServer();
  setenv("VELNORA_DEMO_SETUP_DELAY_MS", "4000", 1);
  Background installer(InstallerArgs(s, {}));
  unsetenv("VELNORA_DEMO_SETUP_DELAY_MS");
  ASSERT_TRUE(WaitFor([&] { return s.harness().LogHas("start install velnora"); }, std::chrono::seconds(60)))
      << s.harness().Log();
  const ProgramResult r = RunProgram({"velnora-ipc", "send", "10008", "50002", "{\"code\":3}", "--global"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(installer.Wait(std::chrono::seconds(60)), 0) << s.harness().Log();
  EXPECT_TRUE(s.harness().LogHas("cancel came too late, the install is complete")) << s.harness().Log();
  EXPECT_TRUE(s.ProductKeyExists());
  EXPECT_EQ(s.StoreStarts().size(), 1u);
  EXPECT_TRUE(fs::exists(s.Host(*platform::GetKnownFolder(platform::KnownFolder::kDesktop) + "\\MorvaneQovira.lnk")));
}

TEST(InstallControl, KilledInstallerResumesItsDownload) {
  InstallScenario s;
  auto engine = InstallScenario::Engine();
  // The first run must outlive the downloader's first progress save (every
  // ten seconds) and still be downloading when it is killed.
  engine[0].file = PacedFile(engine[0], 30);
  s.Serve(engine);
  s.PointAtServer();
  const fs::path index = s.Host("C:\\VelnoraData\\Component\\velnora.7z.dvindex");
  {
    Background installer(InstallerArgs(s, {}));
    // A fresh download first writes an index that claims nothing; the
    // downloader then records its progress every ten seconds: a later write
    // of the index is the first that claims bytes.
    std::error_code ec;
    ASSERT_TRUE(WaitFor([&] { return fs::exists(index); }, std::chrono::seconds(40))) << s.harness().Log();
    const fs::file_time_type planned = fs::last_write_time(index, ec);
    ASSERT_TRUE(WaitFor(
        [&] {
          const fs::file_time_type t = fs::last_write_time(index, ec);
          return !ec && t != planned;
        },
        std::chrono::seconds(40)))
        << s.harness().Log();
    installer.Kill();
    installer.Wait();
  }
  const int64_t before = s.BodyBytes("velnora.7z");
  const uintmax_t size = fs::file_size(s.server().content_dir() / "velnora.7z");
  const fs::path result = s.harness().prefix().dir() / "result.json";
  ASSERT_EQ(s.Install({"--result-file=" + platform::WindowsPath(result)}).exit_code, 0) << s.harness().Log();
  EXPECT_TRUE(s.harness().LogHas("install success velnora"));
  // The second run fetched only what the first had not.
  const auto fetched = static_cast<uintmax_t>(s.BodyBytes("velnora.7z") - before);
  EXPECT_LT(fetched, size);
  EXPECT_EQ(s.StoreStarts().size(), 1u);
  // Its result file counts the bytes taken over from the first run: some of
  // what the first run received, the rest fetched anew, and only what came
  // over the network as received bytes.
  const Json j = Json::parse(ReadFile(result), nullptr, false);
  ASSERT_TRUE(j.is_object()) << ReadFile(result);
  const auto resumed = j["download"]["resumed_bytes"].get<uintmax_t>();
  EXPECT_GT(resumed, 0u) << j.dump(2);
  EXPECT_LE(resumed, static_cast<uintmax_t>(before));
  EXPECT_GE(resumed + fetched, size);
  uintmax_t all = 0;
  for (const Json& c : j["components"]) all += c["bytes"].get<uintmax_t>();
  EXPECT_EQ(j["download"]["bytes"].get<uintmax_t>(), all - resumed) << j.dump(2);
}

}  // namespace
}  // namespace test
