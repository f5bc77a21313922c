// The installer from start to exit in a fresh prefix: configuration sources,
// command line, log, first registry values, single instance, firewall rule.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/firewall.h"
#include "platform/named_mutex.h"
#include "tests/e2e/installer_harness.h"
#include "tests/e2e/window_closing_run.h"
#include "tests/support/x_session.h"

using platform::Hive;
using platform::RegType;
using test::InstallerHarness;
using test::kProductKey;

namespace {

// The window front ends need a screen: one private X server for the test
// program; a window is ended by the control message (RunClosingWindow).
class XEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { x_ = std::make_unique<test::XServer>(); }
  void TearDown() override { x_.reset(); }

 private:
  std::unique_ptr<test::XServer> x_;
};
[[maybe_unused]] ::testing::Environment* const kXEnvironment =
    ::testing::AddGlobalTestEnvironment(new XEnvironment);

void ExpectDefaults(const InstallerHarness& h) {
  EXPECT_TRUE(h.LogHas("set channel id: 2000"));
  EXPECT_TRUE(h.LogHas("install version: 1.0.0.0"));
  EXPECT_TRUE(h.LogHas("[PullupType]: 1 [InstallMode]: 0"));
  const auto channel = InstallerHarness::Value(Hive::kLocalMachine, kProductKey, "ChannelId");
  ASSERT_EQ(channel.type, RegType::kQword);
  EXPECT_EQ(channel.AsQword(), 2000u);
}

}  // namespace

TEST(Startup, NoTrailerNoOptions) {
  InstallerHarness h;
  const auto r = test::RunClosingWindow({});
  EXPECT_EQ(r.exit_code, 0) << h.Log();
  const std::string log = h.Log();
  EXPECT_EQ(h.LogCount(" log start"), 1u);
  EXPECT_EQ(h.LogCount(" log end"), 1u);
  EXPECT_TRUE(h.LogHas("ReadInstallConfig: compare magic failed."));
  EXPECT_TRUE(h.LogHas("InitInstallConfig: parse install json failed: "));
  EXPECT_NE(log.find(" raw: \n"), std::string::npos);  // empty raw text
  ExpectDefaults(h);
  EXPECT_TRUE(h.LogHas("front end: InstallWindow"));
  for (Hive hive : {Hive::kLocalMachine, Hive::kCurrentUser}) {
    const auto ct = InstallerHarness::Value(hive, kProductKey, "ClientType");
    ASSERT_EQ(ct.type, RegType::kQword);
    EXPECT_EQ(static_cast<int64_t>(ct.AsQword()), -1);
  }
  // The device identifier in both hives: 32 lower-case hex digits.
  const std::string env_key = std::string(kProductKey) + "\\Env";
  const std::string svid = InstallerHarness::Value(Hive::kLocalMachine, env_key, "svid").AsString();
  EXPECT_EQ(svid.size(), 32u);
  EXPECT_EQ(svid.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(InstallerHarness::Value(Hive::kCurrentUser, env_key, "svid").AsString(), svid);
  const auto source = InstallerHarness::Value(Hive::kLocalMachine, kProductKey, "InstallSource");
  EXPECT_EQ(source.type, RegType::kSz);
  EXPECT_EQ(source.AsString(), "");
  // Banner layout: a blank line pair, 65 "=", the bracketed time and two blanks before "log".
  EXPECT_EQ(log.rfind("\n\n" + std::string(65, '='), 0), 0u);
  EXPECT_NE(log.find("]  log start\n"), std::string::npos);
  EXPECT_NE(log.find("]  log end\n" + std::string(65, '=') + "\n"), std::string::npos);
  // The firewall rule lives only for the run.
  platform::FirewallRule rule;
  EXPECT_NE(platform::firewall::Find("Velnora Installer", &rule), 0);
}

TEST(Startup, StampedConfiguration) {
  InstallerHarness h;
  const std::string json =
      R"({"channel_id":7001,"version":"3.2.1.0","client_type":4,"install_mode":1,"pullup_type":0})";
  // install_mode 1 starts the install with the window at once; with the
  // update service unreachable here it ends with code 1, and the failed
  // install removes the product's registration again.
  const auto r = test::RunClosingWindow({}, h.Stamp(json, 16));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(h.LogHas("install source: " + json + "\n"));
  EXPECT_TRUE(h.LogHas("install version: 3.2.1.0"));
  EXPECT_TRUE(h.LogHas("set channel id: 7001"));
  EXPECT_TRUE(h.LogHas("[PullupType]: 0 [InstallMode]: 1"));
  EXPECT_TRUE(h.LogHas("front end: InstallWindow"));
  EXPECT_EQ(InstallerHarness::Value(Hive::kCurrentUser, kProductKey, "ClientType").AsQword(), 4u);
  EXPECT_EQ(InstallerHarness::Value(Hive::kLocalMachine, kProductKey, "InstallSource").AsString(), "");

  // The same text through --from-source gives the same configuration.
  InstallerHarness h2;
  EXPECT_EQ(test::RunClosingWindow({"--from-source=" + json}).exit_code, 1);
  EXPECT_TRUE(h2.LogHas("set channel id: 7001"));
  EXPECT_TRUE(h2.LogHas("[PullupType]: 0 [InstallMode]: 1"));
  EXPECT_FALSE(h2.LogHas("compare magic failed."));
}

TEST(Startup, DamagedConfigurationKeepsDefaults) {
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::string json;  // stamped when not empty
    std::string log_line;
  } cases[] = {
      {"wrong type", {}, R"({"channel_id":7001,"install_mode":"2"})", "parse install json failed: "},
      {"invalid utf-8", {"--from-source={\"channel_id\":\"\xff\"}"}, "", "parse install json failed: "},
      {"unknown options", {"--what=1", "-x", "stray", "--mode"}, "", "parse install json failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerHarness h;
    const auto r = test::RunClosingWindow(c.args, c.json.empty() ? "" : h.Stamp(c.json));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(h.LogHas(c.log_line));
    ExpectDefaults(h);
  }
}

TEST(Startup, EditedOrBrokenTrailers) {
  InstallerHarness h;
  const std::string json = R"({"channel_id":7001})";
  const std::string stamped = h.Stamp(json);
  auto bytes = [&] {
    std::ifstream in(stamped, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  const size_t json_at = bytes.size() - 40 - json.size();
  const struct {
    std::string name;
    size_t offset;
    std::string patch;
    std::string log_line;
  } cases[] = {
      {"edited json", json_at + 14, "2", "install json md5 mismatch"},
      {"N = 0", bytes.size() - 38, std::string(4, '\0'), "compare magic failed."},
      {"N larger than the file", bytes.size() - 38, std::string("\x00\x00\x00\x7f", 4), "ReadFile failed."},
      {"huge N", bytes.size() - 38, std::string(4, '\xff'), "ReadFile failed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerHarness run;
    std::string patched = bytes;
    patched.replace(c.offset, c.patch.size(), c.patch);
    const auto path = run.prefix().dir() / "VelnoraInstaller.exe";
    std::ofstream(path, std::ios::binary) << patched;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    EXPECT_EQ(test::RunClosingWindow({}, path.string()).exit_code, 0);
    EXPECT_TRUE(run.LogHas(c.log_line));
    ExpectDefaults(run);
  }
}

TEST(Startup, CommandLine) {
  const struct {
    std::vector<std::string> args;
    std::string log_line;
  } cases[] = {
      {{"--mode=2"}, "[PullupType]: 1 [InstallMode]: 2"},
      {{"--mode=2", "/S"}, "[PullupType]: 1 [InstallMode]: 1"},
      {{"/s", "--mode", "2"}, "[PullupType]: 1 [InstallMode]: 1"},
      {{"--full-install", "--mode=2"}, "[PullupType]: 1 [InstallMode]: 0"},
      {{"--pullup-type=0", "--mode"}, "[PullupType]: 0 [InstallMode]: 0"},
      {{"--force-channel=123"}, "[ForceChannel][Origin]:2000 [Force]: 123"},
      {{"--install-ui=1"}, "front end: SdkWindow"},
      {{"--install-ui=2"}, "front end: InstallWindow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log_line);
    InstallerHarness h;
    // Silent runs go on to a real install, which fails without an update
    // service here: only what the command line chose is looked at.
    test::RunClosingWindow(c.args);
    EXPECT_TRUE(h.LogHas(c.log_line));
  }
  // A forced channel wins over the stamped one and is what the registry sees.
  InstallerHarness h;
  EXPECT_EQ(test::RunClosingWindow({"--force-channel=123"}, h.Stamp(R"({"channel_id":7001})")).exit_code, 0);
  EXPECT_TRUE(h.LogHas("[ForceChannel][Origin]:7001 [Force]: 123"));
  EXPECT_EQ(InstallerHarness::Value(Hive::kLocalMachine, kProductKey, "ChannelId").AsQword(), 123u);
}

TEST(Startup, LogAppendsAcrossRunsAndReplacesAFileInItsPlace) {
  InstallerHarness h;
  const auto folder = platform::HostPath(platform::TempPath() + "Morvane\\Velnora");
  std::filesystem::create_directories(folder.parent_path());
  std::ofstream(folder) << "not a folder";
  EXPECT_EQ(test::RunClosingWindow({}).exit_code, 0);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(test::RunClosingWindow({}).exit_code, 0);
  EXPECT_EQ(h.LogCount(" log start"), 2u);
  EXPECT_EQ(h.LogCount(" log end"), 2u);
}

TEST(Startup, SingleInstance) {
  const auto held = [](const std::string& name) {
    auto m = std::make_unique<platform::NamedMutex>();
    bool exists = false;
    EXPECT_TRUE(m->Create("Global\\" + name, &exists));
    EXPECT_FALSE(exists);
    return m;
  };
  {  // another installer runs: exit 0, nothing run
    InstallerHarness h;
    auto m = held("VelnoraInstaller.exe");
    EXPECT_EQ(test::RunClosingWindow({"--mode=2"}).exit_code, 0);
    EXPECT_TRUE(h.LogHas("another installer is running, error code 101"));
    EXPECT_FALSE(h.LogHas("front end: "));
    EXPECT_EQ(h.LogCount(" log end"), 1u);
  }
  {  // download-only runs are per channel
    InstallerHarness h;
    auto m = held("7001-VelnoraInstaller.exe");
    EXPECT_EQ(test::RunClosingWindow({"--install-action=1", "--force-channel=7002"}).exit_code, 0);
    EXPECT_TRUE(h.LogHas("front end: InstallWindow"));
    // Not silent, so the box about the other installer is due; without a
    // display it cannot be shown (the window test shows it on a screen).
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    const test::ProgramResult r = h.Run({"--install-action=1", "--force-channel=7001"});
    if (display) setenv("DISPLAY", saved.c_str(), 1);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
    EXPECT_TRUE(h.LogHas("another installer is running, error code 101"));
  }
  {  // an installed engine skips the check
    InstallerHarness h;
    auto m = held("VelnoraInstaller.exe");
    platform::reg::CreateKey(Hive::kLocalMachine, "SOFTWARE\\Morvane\\Velnora\\Velnora");
    platform::reg::SetValue(Hive::kLocalMachine, "SOFTWARE\\Morvane\\Velnora\\Velnora", "Version",
                            platform::RegValue::String("2.0.0.1"));
    const auto dir = platform::HostPath("C:\\Program Files\\Morvane\\Velnora\\Application\\2.0.0.1");
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "VelnoraStore.exe") << "x";
    std::ofstream(dir / "Velnora.exe") << "x";
    EXPECT_EQ(test::RunClosingWindow({}).exit_code, 0);
    EXPECT_TRUE(h.LogHas("front end: InstallWindow"));
    EXPECT_FALSE(h.LogHas("set channel id"));  // an installed engine keeps its values
  }
  {  // another prefix is another machine
    std::unique_ptr<platform::NamedMutex> m;
    {
      test::TempPrefix other;
      m = held("VelnoraInstaller.exe");
    }
    InstallerHarness h;
    EXPECT_EQ(test::RunClosingWindow({}).exit_code, 0);
    EXPECT_TRUE(h.LogHas("front end: InstallWindow"));
  }
}
