// The install run's toast: with --show-install-tips=1 a silent install shows
// exactly one notification with the two texts to the tests' own
// notification service on a private session bus; without the option it
// shows none; without any notification service it only logs.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/install_fixture.h"

namespace test {
namespace {

std::vector<nlohmann::json> Lines(const fs::path& file) {
  std::vector<nlohmann::json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

// A silent install on a private session bus; with_service runs the tests'
// notification service on it, which records into out.
ProgramResult InstallOnBus(InstallScenario& s, const fs::path& out, bool with_service, bool tips) {
  s.Serve(InstallScenario::Engine());
  s.PointAtServer();
  std::vector<std::string> argv = {"/usr/bin/dbus-run-session", "--"};
  if (with_service) argv.insert(argv.end(), {(BinDir() / "velnora-notification-server").string(), "--out", out.string(), "--"});
  argv.insert(argv.end(), {(BinDir() / "VelnoraInstaller.exe").string(), "--mode=2", "--disable-self-update=1"});
  if (tips) argv.push_back("--show-install-tips=1");
  return RunProgram(argv);
}

TEST(Toast, ShownOnceWhenAskedFor) {
  InstallScenario s;
  const fs::path out = s.harness().prefix().dir() / "notifications.jsonl";
  const ProgramResult r = InstallOnBus(s, out, true, true);
  ASSERT_EQ(r.exit_code, 0) << r.err << s.harness().Log();
  const std::vector<nlohmann::json> shown = Lines(out);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["app_name"], "MorvaneQovira安装器");
  EXPECT_EQ(shown[0]["summary"], "MorvaneQovira开始下载");
  EXPECT_EQ(shown[0]["body"], "MorvaneQovira将为您在电脑上启动手机软件，请稍候");
  EXPECT_EQ(shown[0]["urgency"], 1);
  EXPECT_EQ(shown[0]["expire_timeout"], 25000);
  EXPECT_EQ(shown[0]["sound"], "message-new-instant");
  const std::string log = s.harness().Log();
  EXPECT_EQ(log.find("WinToast::initialize fail"), std::string::npos) << log;
  EXPECT_NE(log.find("common_action, state complete"), std::string::npos) << log;
}

TEST(Toast, NoneWithoutTheOption) {
  InstallScenario s;
  const fs::path out = s.harness().prefix().dir() / "notifications.jsonl";
  const ProgramResult r = InstallOnBus(s, out, true, false);
  ASSERT_EQ(r.exit_code, 0) << r.err << s.harness().Log();
  EXPECT_TRUE(Lines(out).empty());
}

TEST(Toast, WithoutANotificationServiceOnlyTheLogLine) {
  InstallScenario s;
  const ProgramResult r = InstallOnBus(s, {}, false, true);
  ASSERT_EQ(r.exit_code, 0) << r.err << s.harness().Log();
  const std::string log = s.harness().Log();
  EXPECT_EQ(s.harness().LogCount("ShowToast: WinToast::initialize fail"), 1u) << log;
  EXPECT_NE(log.find("common_action, state complete"), std::string::npos) << log;
}

}  // namespace
}  // namespace test
