// The installer's self-update from start to end: a newer installer that
// carries the product's signature (here the test's own key, named by the
// SelfUpdatePublicKeyFile setting) is downloaded and started with only the
// disable-self-update option and completes the install, while the old one
// exits; an unsigned or altered one is deleted and start-up goes on; a
// failing service or download never stops the start-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "tests/e2e/install_fixture.h"
#include "tests/support/files.h"

namespace test {
namespace {

constexpr char kNewUrl[] = "/files/new.exe";

using test::ReadFile;

// Downloaded installers left in the user's temporary folder.
std::vector<std::string> LeftInstallers() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(platform::HostPath(platform::TempPath()), ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("velnora_installer_", 0) == 0) out.push_back(name);
  }
  return out;
}

// One machine (prefix and devserver) whose downloader policy asks for the
// update to /files/new.exe.
class SelfUpdateRun {
 public:
  SelfUpdateRun() : s_({"--policy-need-update", "1", "--policy-download-url", kNewUrl}) {
    s_.Serve(InstallScenario::Engine());
    s_.PointAtServer();
    // The signing pair of this machine only.
    key_ = harness().prefix().dir() / "sign.pem";
    const fs::path pub = harness().prefix().dir() / "sign.pub.pem";
    EXPECT_EQ(RunProgram({"/usr/bin/openssl", "genpkey", "-algorithm", "ed25519", "-out", key_.string()}).exit_code, 0);
    EXPECT_EQ(RunProgram({"/usr/bin/openssl", "pkey", "-in", key_.string(), "-pubout", "-out", pub.string()}).exit_code,
              0);
    InstallScenario::SetString(kProductKey, "SelfUpdatePublicKeyFile", "Z:" + pub.string());
  }

  // The newer installer: silent by its own install configuration, stamped
  // before it is signed.
  std::string NewInstaller(bool sign) {
    const std::string stamped = harness().Stamp(R"({"install_mode":2,"version":"9.0.0.1"})");
    if (!sign) return stamped;
    const std::string out = stamped + ".signed";
    const ProgramResult r = RunProgram({"velnora-sign", "--key", key_.string(), stamped, out});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return out;
  }

  // The old installer, silent, with the self-update on. The started new
  // installer keeps the output open, so this returns when both have ended.
  ProgramResult RunOld() { return harness().Run({"--mode=2"}); }

  InstallScenario& scenario() { return s_; }
  Devserver& server() { return s_.server(); }
  InstallerHarness& harness() { return s_.harness(); }

 private:
  InstallScenario s_;
  fs::path key_;
};

TEST(SelfUpdate, SignedNewerInstallerRunsAndCompletesTheInstall) {
  SelfUpdateRun m;
  m.server().PutFile("new.exe", ReadFile(m.NewInstaller(true)));
  const ProgramResult r = m.RunOld();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_TRUE(WaitFor([&] { return m.harness().LogCount(" log end") == 2; })) << m.harness().Log();
  // Both runs write the one log (their lines may interleave): the old one
  // reports both steps and ends before any install work, the new one
  // (its own configuration) installs once.
  const std::string log = m.harness().Log();
  EXPECT_NE(log.find("report installer_update, step 0, result 1"), std::string::npos) << log;
  EXPECT_NE(log.find("report installer_update, step 1, result 1"), std::string::npos) << log;
  EXPECT_EQ(m.harness().LogCount("self update, exit..."), 1u) << log;
  EXPECT_EQ(m.harness().LogCount("install version: 1.0.0.0"), 1u) << log;
  EXPECT_EQ(m.harness().LogCount("install version: 9.0.0.1"), 1u) << log;
  EXPECT_EQ(m.harness().LogCount("start download velnora"), 1u) << log;
  EXPECT_EQ(m.harness().LogCount("common_action, state complete"), 1u) << log;
  // The new installer did not ask again: it was started with the option
  // that switches the check off.
  EXPECT_EQ(ServiceRequestCount(m.server(), "policy"), 1);
  EXPECT_EQ(ServiceRequestCount(m.server(), "update"), 1);
  EXPECT_EQ(InstallerHarness::Value(platform::Hive::kLocalMachine, kProductKey, "Version").AsString(), "5.1.0.10");
  EXPECT_EQ(m.scenario().StoreStarts().size(), 1u);
}

TEST(SelfUpdate, UnsignedOrAlteredInstallerIsRefusedAndStartUpGoesOn) {
  struct Case {
    const char* what;
    bool sign;
    bool alter;
    const char* reason;
  };
  const Case cases[] = {
      {"unsigned", false, false, "the file carries no signature"},
      {"altered", true, true, "the signature does not match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SelfUpdateRun m;
    std::string bytes = ReadFile(m.NewInstaller(c.sign));
    if (c.alter) bytes[bytes.size() / 3] = static_cast<char>(bytes[bytes.size() / 3] ^ 0x01);
    m.server().PutFile("new.exe", bytes);
    const ProgramResult r = m.RunOld();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string log = m.harness().Log();
    EXPECT_NE(log.find("report installer_update, step 0, result 1"), std::string::npos) << log;
    EXPECT_NE(log.find(std::string(": ") + c.reason + "; deleted"), std::string::npos) << log;
    EXPECT_NE(log.find("report installer_update, step 1, result 0"), std::string::npos) << log;
    EXPECT_EQ(log.find("self update, exit..."), std::string::npos) << log;
    // Start-up went on to the install, in this one process.
    EXPECT_EQ(m.harness().LogCount(" log start"), 1u);
    EXPECT_NE(log.find("install version: 1.0.0.0"), std::string::npos) << log;
    EXPECT_NE(log.find("common_action, state complete"), std::string::npos) << log;
    EXPECT_TRUE(LeftInstallers().empty());
  }
}

TEST(SelfUpdate, FailingServiceOrDownloadKeepsStartUpGoing) {
  struct Case {
    const char* what;
    const char* mode;     // of the policy service, both transports
    bool serve_new;       // new.exe exists on the server
    const char* log;
    bool update_reports;  // installer_update step 0 / step 1 result 0
  };
  const Case cases[] = {
      {"both requests fail", "http500", true, "http request fail, error_code: 0, http_code: 500", false},
      {"lower-case success", "code_text", true, "", false},
      {"no supply_id", "missing_key", true, "json parse fail, message: ", false},
      {"both downloads fail", "ok", false, "http download fail, error_code: 0, http_code: 404", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SelfUpdateRun m;
    if (c.serve_new) m.server().PutFile("new.exe", ReadFile(m.NewInstaller(true)));
    m.scenario().ServiceMode("policy", c.mode);
    const ProgramResult r = m.RunOld();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string log = m.harness().Log();
    if (*c.log) {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("report installer_update, step 0, result 1") != std::string::npos, c.update_reports) << log;
    EXPECT_EQ(log.find("report installer_update, step 1, result 0") != std::string::npos, c.update_reports) << log;
    EXPECT_EQ(log.find("self update, exit..."), std::string::npos) << log;
    EXPECT_NE(log.find("common_action, state complete"), std::string::npos) << log;
  }
}

TEST(SelfUpdate, DisabledSelfUpdateAsksNothing) {
  SelfUpdateRun m;
  m.server().PutFile("new.exe", ReadFile(m.NewInstaller(true)));
  const ProgramResult r = m.harness().Run({"--mode=2", "--disable-self-update=1"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ServiceRequestCount(m.server(), "policy"), 0);
  EXPECT_NE(m.harness().Log().find("common_action, state complete"), std::string::npos);
}

}  // namespace
}  // namespace test
