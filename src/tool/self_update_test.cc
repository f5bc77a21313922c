// The self-update steps against the local devserver: the policy answer's
// rules, the download into the temporary folder, and the start of a signed
// new installer (an unsigned or altered one is deleted, never started).
#include "tool/self_update.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/logger.h"
#include "global_config/global_config.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "tests/support/devserver.h"
#include "tests/support/ed25519_key.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/service_settings.h"
#include "tests/support/temp_prefix.h"
#include "tool/self_update_signature.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using test::ReadFile;

class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override { common::ProductSettings::Instance().Init("Velnora"); }

  // A devserver whose policy asks for the update of /files/new.exe (with
  // need_update), the prefix pointed at it.
  void Serve(int need_update = 1) {
    server_ = std::make_unique<test::Devserver>(std::vector<std::string>{
        "--policy-need-update", std::to_string(need_update), "--policy-download-url", "/files/new.exe"});
    ASSERT_TRUE(server_->ok());
    test::UseDevserver(*server_);
  }

  // Runs f with the log on; returns the log lines it wrote.
  template <typename F>
  std::string Logged(F f) {
    common::Logger& logger = common::Logger::Instance();
    logger.Start("velnora_install");
    const std::string before = ReadFile(logger.path());
    f();
    logger.Stop();
    return ReadFile(logger.path()).substr(before.size());
  }

  // A test key pair made now; the public half, in folder below the
  // prefix's folder, as the setting.
  fs::path MakeKey(const fs::path& folder = {}) {
    const fs::path key = prefix_.dir() / "sign.pem";
    const std::string public_key = test::MakeEd25519Key(key);
    EXPECT_FALSE(public_key.empty());
    fs::create_directories(prefix_.dir() / folder);
    const fs::path pub = prefix_.dir() / folder / "sign.pub.pem";
    std::ofstream(pub, std::ios::binary) << public_key;
    test::SetSetting("SelfUpdatePublicKeyFile", platform::WindowsPath(pub));
    return key;
  }

  test::TempPrefix prefix_;
  std::unique_ptr<test::Devserver> server_;
};

TEST_F(SelfUpdate, PolicyAnswers) {
  struct Case {
    const char* mode;
    int need_update;
    bool expected;
    const char* log;  // expected log text, "" for none
  };
  const Case cases[] = {
      {"ok", 1, true, ""},
      {"ok", 2, false, ""},
      {"ok", 0, false, ""},
      {"code_text", 1, false, ""},  // "msg" "success": lower case is not enough
      {"code1", 1, false, ""},
      {"missing_key", 1, false, "json parse fail, message: "},  // no "supply_id"
      {"wrong_type", 1, false, "json parse fail, message: "},   // need_update as text
      {"not_json", 1, false, "json parse fail, message: "},
      {"http500", 1, false, "http request fail, error_code: 0, http_code: 500"},
      {"empty", 1, false, "http request fail, error_code: 0, http_code: 200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " need_update " + std::to_string(c.need_update));
    Serve(c.need_update);
    ASSERT_TRUE(test::SetServiceMode(*server_, "policy", c.mode));
    bool result = !c.expected;
    const std::string log = Logged([&] { result = tool::IsNeedSelfUpdate(); });
    EXPECT_EQ(result, c.expected);
    if (c.expected) {
      EXPECT_EQ(tool::SelfUpdateDownloadUrl(), server_->https_base() + "/files/new.exe");
    }
    if (*c.log) {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("fail"), std::string::npos) << log;
    }
    // libcurl first; the second transport only after a failed first try.
    const int64_t expected_requests = std::string(c.mode) == "http500" || std::string(c.mode) == "empty" ? 2 : 1;
    EXPECT_EQ(test::ServiceRequestCount(*server_, "policy"), expected_requests);
  }
}

TEST_F(SelfUpdate, RequestCarriesVersionSourceAndMachine) {
  Serve();
  auto& config = global_config::Config();
  config.version = "3.2.1.0";
  config.from_source = R"({"channel_id":7})";
  // The first attempt fails: the second transport sends the same text.
  ASSERT_TRUE(test::SetServiceMode(*server_, "policy", "http500", 1));
  EXPECT_TRUE(tool::IsNeedSelfUpdate());
  const json requests = test::ServiceRequests(*server_, "policy");
  ASSERT_EQ(requests.value("count", 0), 2);
  const std::string body = requests["requests"][0]["body"];
  EXPECT_EQ(requests["requests"][1]["body"], body);
  const json request = json::parse(body);
  EXPECT_EQ(request["version"], "3.2.1.0");
  EXPECT_EQ(request["report_data"], R"({"channel_id":7})");
  EXPECT_TRUE(request["env_info"].is_object());
  EXPECT_EQ(request["env_info"].size(), 26u);
  // Compact, keys in byte order.
  EXPECT_EQ(body.rfind(R"({"env_info":{)", 0), 0u);
  EXPECT_NE(body.find(R"(},"report_data":)"), std::string::npos);
  EXPECT_EQ(body.find(' ', body.find(R"("version")")), std::string::npos);
}

TEST_F(SelfUpdate, SignedInstallerIsDownloadedAndStarted) {
  Serve();
  const fs::path key = MakeKey();
  const fs::path echo_out = prefix_.dir() / "echo.json";
  std::optional<test::ScopedEnv> echo_env;
  echo_env.emplace("VELNORA_ECHO_OUT", echo_out.string());
  const fs::path signed_echo = prefix_.dir() / "new.exe";
  std::string error;
  ASSERT_TRUE(tool::SignFile(key, test::BinDir() / test::ProgramFile("velnora-argv-echo"), signed_echo, &error)) << error;
  server_->PutFile("new.exe", ReadFile(signed_echo));

  // Whatever lies at any name the download may get is removed, not written
  // through: a link to another file stays unfollowed.
  const fs::path temp = platform::HostPath(platform::TempPath());
  fs::create_directories(temp);
  const fs::path victim = prefix_.dir() / "victim";
  std::ofstream(victim) << "keep";
  for (int i = 0; i < 10000; ++i) {
    const fs::path name = temp / ("velnora_installer_" + std::to_string(i) + ".exe");
#ifdef _WIN32
    // The C++ library makes no symbolic links on Windows: an old file at
    // each name stands in, replaced and never appended to.
    std::ofstream(name, std::ios::binary) << "old";
#else
    fs::create_symlink(victim, name);
#endif
  }

  ASSERT_TRUE(tool::IsNeedSelfUpdate());
  ASSERT_TRUE(tool::Update());
  const std::string path = tool::SelfUpdateInstallerPath();
  EXPECT_EQ(path.rfind(platform::TempPath() + "velnora_installer_", 0), 0u) << path;
  EXPECT_FALSE(fs::is_symlink(platform::HostPath(path)));
  EXPECT_EQ(ReadFile(platform::HostPath(path)), ReadFile(signed_echo));
  EXPECT_EQ(ReadFile(victim), "keep");

  ASSERT_TRUE(tool::RunNewInstaller());
  for (int i = 0; i < 500 && ReadFile(echo_out).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  echo_env.reset();
  const json started = json::parse(ReadFile(echo_out));
  EXPECT_EQ(started["argv"], json({path, "--disable-self-update", "1"}));
  // The temporary folder outlives the test where it is the machine's.
  std::error_code ec;
  for (int i = 0; i < 10000; ++i) fs::remove(temp / ("velnora_installer_" + std::to_string(i) + ".exe"), ec);
}

TEST_F(SelfUpdate, UnsignedOrAlteredInstallerIsDeletedNotStarted) {
  Serve();
  const fs::path key = MakeKey();
  const fs::path echo_out = prefix_.dir() / "echo.json";
  std::optional<test::ScopedEnv> echo_env;
  echo_env.emplace("VELNORA_ECHO_OUT", echo_out.string());
  const fs::path signed_echo = prefix_.dir() / "signed.exe";
  std::string error;
  ASSERT_TRUE(tool::SignFile(key, test::BinDir() / test::ProgramFile("velnora-argv-echo"), signed_echo, &error)) << error;
  std::string altered = ReadFile(signed_echo);
  altered[altered.size() / 2] = static_cast<char>(altered[altered.size() / 2] ^ 0x20);

  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"unsigned", ReadFile(test::BinDir() / test::ProgramFile("velnora-argv-echo")), "the file carries no signature"},
      {"altered", altered, "the signature does not match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_->PutFile("new.exe", c.bytes);
    ASSERT_TRUE(tool::IsNeedSelfUpdate());
    ASSERT_TRUE(tool::Update());
    bool started = true;
    const std::string log = Logged([&] { started = tool::RunNewInstaller(); });
    EXPECT_FALSE(started);
    EXPECT_NE(log.find(std::string("refuse new installer ") + tool::SelfUpdateInstallerPath() + ": " + c.reason +
                       "; deleted"),
              std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(platform::HostPath(tool::SelfUpdateInstallerPath())));
  }
  // Correctly signed, but lying where others could swap it before it
  // starts: an elevated installer refuses it too.
  if (platform::IsElevated()) {
    server_->PutFile("new.exe", ReadFile(signed_echo));
    ASSERT_TRUE(tool::Update());
    const fs::path temp = platform::HostPath(platform::TempPath());
    fs::permissions(temp, fs::perms::others_write, fs::perm_options::add);
    bool started = true;
    const std::string log = Logged([&] { started = tool::RunNewInstaller(); });
    fs::permissions(temp, fs::perms::others_write, fs::perm_options::remove);
    EXPECT_FALSE(started);
    EXPECT_NE(log.find("refuse new installer " + tool::SelfUpdateInstallerPath() + ": others can change it ("),
              std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(platform::HostPath(tool::SelfUpdateInstallerPath())));
  }
  // Signed by another key than the setting names: refused too.
  test::SetSetting("SelfUpdatePublicKeyFile", "C:\\missing.pem");
  server_->PutFile("new.exe", ReadFile(signed_echo));
  ASSERT_TRUE(tool::Update());
  EXPECT_FALSE(tool::RunNewInstaller());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  echo_env.reset();
  EXPECT_FALSE(fs::exists(echo_out));
}

// The key file's setting is a Windows path in UTF-8 like every text of the
// product: a folder whose name no ANSI code page holds is read all the same.
TEST_F(SelfUpdate, TheKeyFileMayLieInAFolderWithAnyName) {
  Serve();
  const fs::path key = MakeKey(fs::path(u8"证书 Schlüssel"));
  const fs::path echo_out = prefix_.dir() / "echo.json";
  std::optional<test::ScopedEnv> echo_env;
  echo_env.emplace("VELNORA_ECHO_OUT", echo_out.string());
  const fs::path signed_echo = prefix_.dir() / "new.exe";
  std::string error;
  ASSERT_TRUE(tool::SignFile(key, test::BinDir() / test::ProgramFile("velnora-argv-echo"), signed_echo, &error)) << error;
  server_->PutFile("new.exe", ReadFile(signed_echo));
  EXPECT_FALSE(tool::SelfUpdatePublicKey().empty());
  ASSERT_TRUE(tool::IsNeedSelfUpdate());
  ASSERT_TRUE(tool::Update());
  bool started = false;
  const std::string log = Logged([&] { started = tool::RunNewInstaller(); });
  EXPECT_TRUE(started) << log;
  for (int i = 0; i < 500 && ReadFile(echo_out).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  echo_env.reset();
  EXPECT_FALSE(ReadFile(echo_out).empty());
  std::error_code ec;
  fs::remove(platform::HostPath(tool::SelfUpdateInstallerPath()), ec);
}

TEST_F(SelfUpdate, BothDownloadsFail) {
  Serve();
  bool result = true;
  const std::string log = Logged([&] {
    ASSERT_TRUE(tool::IsNeedSelfUpdate());
    result = tool::Update();  // nothing is served as new.exe
  });
  EXPECT_FALSE(result);
  EXPECT_NE(log.find("http download fail, error_code: 0, http_code: 404"), std::string::npos) << log;
  // The server's error page is no installer: nothing is left at the name.
  const fs::path left = platform::HostPath(tool::SelfUpdateInstallerPath());
  std::error_code ec;
  EXPECT_FALSE(fs::exists(fs::symlink_status(left, ec))) << left << " holds " << ReadFile(left).size() << " bytes";
}

}  // namespace
