// The update-service client against the local devserver.
#include "tool/client_update_fetcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "base/digest.h"
#include "common/logger.h"
#include "global_config/run_state.h"
#include "tests/support/devserver.h"
#include "tests/support/files.h"
#include "tests/support/service_settings.h"
#include "tests/support/temp_prefix.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using test::ReadFile;

// The run state outlives a single test or table row, so codes left by an earlier request would
// show up in the next comparison.
void ResetErrors() { global_config::ThisRun().ClearError(); }

// The error record as one comparable value. d0 and d1 hold the HTTP status and error code of the
// curl attempt, d2 and d3 those of the WinHTTP attempt.
struct Errors {
  int code, d0, d1, d2, d3;
  bool operator==(const Errors&) const = default;
};

Errors CurrentErrors() {
  const global_config::ErrorRecord e = global_config::ThisRun().error();
  return {e.error_code, e.detail_code_0, e.detail_code_1, e.detail_code_2, e.detail_code_3};
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Errors. Without it a failed comparison would print raw bytes.
void PrintTo(const Errors& e, std::ostream* os) {
  *os << "{" << e.code << ", " << e.d0 << ", " << e.d1 << ", " << e.d2 << ", " << e.d3 << "}";
}

// Gives each test its own prefix and server with a two-component answer. Members are destroyed in
// reverse order, so the server goes before the prefix.
class UpdateClient : public ::testing::Test {
 protected:
  void SetUp() override {
    common::ProductSettings::Instance().Init("Velnora");
    ASSERT_TRUE(server_.ok());
    test::UseDevserver(server_);
    // The component list below names the files without size or MD5, yet the tests expect 5000,
    // 1234 and the digest of these contents in the answer. Changing a length here means changing
    // those expectations.
    server_.PutFile("velnora.7z", std::string(5000, 'v'));
    server_.PutFile("image.7z", std::string(1234, 'i'));
    server_.PutFile("components.json", R"({"version":"1.0.0.1038","exp_id":"exp7","components":[
      {"name":"velnora","type":1,"version":"1.0.0.1038","file":"velnora.7z"},
      {"name":"image","type":3,"version":"9.0.1","file":"image.7z"}]})");
    ResetErrors();
    common::Logger::Instance().Start("velnora_install");
  }
  void TearDown() override { common::Logger::Instance().Stop(); }

  // Runs the request with the log on; returns the result and the log lines
  // it wrote.
  std::optional<data::ClientUpdateInfo> Run(std::string* log_text) {
    common::Logger& logger = common::Logger::Instance();
    logger.Start("velnora_install");
    // The earlier text is cut off by its length, which works only while the log file grows and is
    // not rewritten between the two reads.
    const std::string before = ReadFile(logger.path());
    auto result = tool::RequestClientUpdateInfo();
    logger.Stop();
    *log_text = ReadFile(logger.path()).substr(before.size());
    return result;
  }

  test::TempPrefix prefix_;
  test::Devserver server_;
};

TEST_F(UpdateClient, SendsCompactSortedRequestAndReadsComponents) {
  // SetUp has already started the logger and Run starts it itself, so it is stopped here first.
  common::Logger::Instance().Stop();
  std::string log;
  auto info = Run(&log);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(CurrentErrors(), (Errors{0, 0, 0, 0, 0}));  // a first-attempt success writes nothing
  EXPECT_EQ(info->version, "1.0.0.1038");
  EXPECT_EQ(info->exp_id, "exp7");
  ASSERT_EQ(info->components.size(), 2u);
  const data::Component& c = info->components[0];
  EXPECT_EQ(c.name, "velnora");
  EXPECT_EQ(c.type, 1);
  EXPECT_EQ(c.version, "1.0.0.1038");
  EXPECT_EQ(c.size, 5000u);
  EXPECT_EQ(c.md5, base::Md5Hex(std::string(5000, 'v')));
  EXPECT_EQ(c.url, server_.FileUrl("velnora.7z"));
  EXPECT_EQ(info->components[1].size, 1234u);

  json seen = test::ServiceRequests(server_, "update");
  // A single request also proves that the second transport was not used after the first one
  // succeeded.
  ASSERT_EQ(seen["count"], 1);
  const std::string body = seen["requests"][0]["body"];
  EXPECT_EQ(seen["requests"][0]["headers"]["Ual-Access-Businessid"], "pc_qvr");
  const json request = json::parse(body);
  // Parsing sorts the keys and drops white space, so dumping again gives the canonical text. Any
  // space or misplaced key in the sent body would make the two differ.
  EXPECT_EQ(request.dump(), body);  // compact, keys in ascending byte order
  EXPECT_EQ(request.size(), 5u);
  EXPECT_EQ(request["scene"], 2);
  EXPECT_EQ(request["oem_type"], 0);
  EXPECT_EQ(request["supply_channel"], 2000);
  EXPECT_TRUE(request["guid"].is_string());
  EXPECT_EQ(request["guid"], request["env_info"]["guid"]);

  const json& env = request["env_info"];
  // The expected JSON kind of every key: 'i' integer, 's' string, 'u' unsigned. With the size
  // check below, finding all 26 keys also rules out an extra one.
  const std::map<std::string, char> kinds = {
      {"client_type", 'i'},     {"oem_type", 'i'},          {"cpu_core_number", 'i'}, {"physical_memory", 'i'},
      {"is_auto_pre_download", 'i'}, {"is_open_market", 'i'}, {"vt_state", 'i'},      {"hyperv_state", 'i'},
      {"kivo_version", 's'},    {"velnora_version", 's'},   {"architecture", 's'},    {"cpu_vendor", 's'},
      {"cpu_model", 's'},       {"graphics_model", 's'},    {"graphics_vendor", 's'}, {"guid", 's'},
      {"image_version", 's'},   {"locale", 's'},            {"login_openid", 's'},    {"login_type", 's'},
      {"main_version", 's'},    {"media_channel", 's'},     {"ximor", 's'},           {"region", 's'},
      {"system_version", 's'},  {"max_disk_size", 'u'}};
  ASSERT_EQ(env.size(), 26u);
  for (const auto& [key, kind] : kinds) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(env.contains(key));
    // The parser stores a whole number without a minus sign as unsigned, and is_number_integer
    // accepts signed and unsigned alike. So 'i' lets client_type be -1, while 'u' would refuse a
    // negative max_disk_size.
    const bool right = kind == 's'   ? env[key].is_string()
                       : kind == 'i' ? env[key].is_number_integer()
                                     : env[key].is_number_unsigned();
    EXPECT_TRUE(right) << env[key].type_name();
  }
  // What is sent when the test has set none of these values itself; the next test changes several
  // of them.
  EXPECT_EQ(env["client_type"], -1);
  EXPECT_EQ(env["oem_type"], 0);
  EXPECT_EQ(env["is_auto_pre_download"], 1);
  EXPECT_EQ(env["is_open_market"], 0);
  EXPECT_EQ(env["velnora_version"], "1.0.0.0");
  EXPECT_EQ(env["kivo_version"], "1.0.0.0");
  EXPECT_EQ(env["image_version"], "1.0.0.0");
  EXPECT_EQ(env["main_version"], "1.0.0.0");
  EXPECT_EQ(env["media_channel"], "2000");
  for (const char* empty : {"login_openid", "login_type", "ximor", "region"}) EXPECT_EQ(env[empty], "");
}

TEST_F(UpdateClient, EnvInfoReadsTheSettingsAfresh) {
  using platform::Hive;
  const std::string key = test::kProductKey;
  common::ProductSettings::RegSetQword(Hive::kLocalMachine, key, "ChannelId", 2042);
  common::ProductSettings::RegSetQword(Hive::kCurrentUser, key, "ClientType", 3);
  common::ProductSettings::RegSetQword(Hive::kCurrentUser, key + "\\Settings\\VelnoraStore", "PreDownloadSwitch", 0);
  common::ProductSettings::RegSetString(Hive::kLocalMachine, key + "\\Velnora", "Version", "2.1.0.5");
  common::ProductSettings::RegSetString(Hive::kLocalMachine, key, "Version", "2.1.0.0");
  const json env = tool::EnvInfoToJson(tool::CollectEnvInfo());
  EXPECT_EQ(env["media_channel"], "2042");
  EXPECT_EQ(env["client_type"], 3);
  EXPECT_EQ(env["is_auto_pre_download"], 0);
  EXPECT_EQ(env["velnora_version"], "2.1.0.5");
  EXPECT_EQ(env["main_version"], "2.1.0.0");
}

// Every way an answer can fail, and what the client leaves behind.
TEST_F(UpdateClient, FailureTable) {
  common::Logger::Instance().Stop();
  // One row: the server's behaviour, and the result, error record and log it must lead to. An
  // empty log list is itself a check that the function wrote no line.
  struct Case {
    std::string mode;
    int times;  // answers in that mode (0: all)
    bool ok;
    Errors errors;
    std::vector<std::string> log;  // expected log texts, in order
  };
  const std::string fn = "RequestClientUpdateInfo: ";
  // With times 1 only the curl attempt meets the bad answer and WinHTTP gets a good one. So
  // "http500" once returns a result and still leaves 1, 500, 0, 0, 0, while with times 0 both
  // attempts fail and all details are filled.
  const std::vector<Case> cases = {
      {"http500", 0, false, {1, 500, 0, 500, 0},
       {fn + "curl post error, httpcode 500, errorcode 0", fn + "winhttp post error, httpcode 500, errorcode 0"}},
      {"empty", 0, false, {1, 200, 0, 200, 0},
       {fn + "curl post error, httpcode 200, errorcode 0", fn + "winhttp post error, httpcode 200, errorcode 0"}},
      {"http500", 1, true, {1, 500, 0, 0, 0}, {fn + "curl post error, httpcode 500, errorcode 0"}},
      // A server that accepts and says nothing: the first transport gives up
      // after the stall limit (CURLE_OPERATION_TIMEDOUT) and the second asks.
      {"stall", 1, true, {1, 0, 28, 0, 0}, {fn + "curl post error, httpcode 0, errorcode 28"}},
      {"code1", 0, false, {6, 0, 0, 0, 0}, {}},
      {"code_text", 0, false, {6, 0, 0, 0, 0}, {}},
      {"empty_components", 0, false, {6, 0, 0, 0, 0}, {}},
      {"missing_key", 0, false, {6, 0, 0, 0, 0}, {fn + "json parse fail, "}},
      {"wrong_type", 0, false, {6, 0, 0, 0, 0}, {fn + "json parse fail, "}},
      {"null_exp_id", 0, false, {6, 0, 0, 0, 0}, {fn + "json parse fail, "}},
      {"not_json", 0, false, {6, 0, 0, 0, 0}, {fn + "json parse fail, "}},
      {"truncated", 0, false, {6, 0, 0, 0, 0}, {fn + "json parse fail, "}},
      {"deep", 0, false, {6, 0, 0, 0, 0}, {fn + "json parse fail, "}},
      {"invalid_utf8", 0, false, {6, 0, 0, 0, 0}, {fn + "json parse fail, "}},
      {"float_size", 0, true, {0, 0, 0, 0, 0}, {}},
      {"huge", 0, true, {0, 0, 0, 0, 0}, {}},
  };
  // Keeps the "stall" row short: curl gives up after one second without data.
  common::ProductSettings::RegSetQword(platform::Hive::kLocalMachine, test::kProductKey, "HttpStallSeconds", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " x" + std::to_string(c.times));
    ASSERT_TRUE(test::SetServiceMode(server_, "update", c.mode, c.times));
    ResetErrors();
    std::string log;
    auto info = Run(&log);
    EXPECT_EQ(info.has_value(), c.ok);
    // Every row that succeeds must give the same size, including those that send it in an unusual
    // form.
    if (info) {
      EXPECT_EQ(info->components.at(0).size, 5000u);
    }
    EXPECT_EQ(CurrentErrors(), c.errors);
    // Each search starts where the last text was found, which enforces the order. The position is
    // not moved past the match, so a row must not list the same text twice.
    size_t at = 0;
    for (const std::string& line : c.log) {
      at = log.find(line, at);
      EXPECT_NE(at, std::string::npos) << "missing: " << line << "\nlog:\n" << log;
    }
    if (c.log.empty()) {
      EXPECT_EQ(log.find(fn), std::string::npos) << log;
    }
    // A mode set with times 0 applies to all answers, so it would otherwise last beyond its row.
    ASSERT_TRUE(test::SetServiceMode(server_, "update", "ok"));
  }
}

TEST_F(UpdateClient, ApiDebugModeSwitchesToTheTestHost) {
  test::SetSetting("ApiHost", "https://127.0.0.1:1");  // nothing listens there
  test::SetApiDebugMode(true);
  // ApiHost points to a dead port, so success here means that debug mode chose another host.
  EXPECT_TRUE(tool::RequestClientUpdateInfo().has_value());
  EXPECT_EQ(test::ServiceRequestCount(server_, "update"), 1);

  test::SetApiDebugMode(false);
  ResetErrors();
  EXPECT_FALSE(tool::RequestClientUpdateInfo().has_value());
  // 7 is curl's "couldn't connect" and 12029 is WinHTTP's. No server answered, so the 404 in d2
  // comes from the WinHTTP side of the client and not from a response.
  EXPECT_EQ(CurrentErrors(), (Errors{1, 0, 7, 404, 12029}));  // couldn't connect, both transports
  EXPECT_EQ(test::ServiceRequestCount(server_, "update"), 1);
}

TEST_F(UpdateClient, UntrustedCertificateFailsBothTransports) {
  test::SetSetting("TrustedCaFile", "");
  EXPECT_FALSE(tool::RequestClientUpdateInfo().has_value());
  // 60 is curl's failed peer verification and 12175 is WinHTTP's secure channel failure. The count
  // of 0 below shows that the connection ended before a request was sent.
  EXPECT_EQ(CurrentErrors(), (Errors{1, 0, 60, 404, 12175}));
  EXPECT_EQ(test::ServiceRequestCount(server_, "update"), 0);
}

// Whole numbers written as floats are accepted, so 5.0 reads as 5. An absent exp_id stays absent
// when written back and does not become null.
TEST(ClientUpdateInfoJson, RoundTripsAndChecksTypes) {
  const json answer = json::parse(R"({"version":"1","components":[
      {"size":5.0,"type":1.0,"name":"n","url":"u","md5":"m","version":"v"}]})");
  const auto info = answer.get<data::ClientUpdateInfo>();
  EXPECT_EQ(info.components[0].size, 5u);
  EXPECT_FALSE(info.exp_id.has_value());
  EXPECT_FALSE(json(info).contains("exp_id"));
  // Numbers the fields cannot hold are refused, never wrapped or cut.
  for (const char* bad : {R"("size":-1,"type":1)", R"("size":1e300,"type":1)", R"("size":5,"type":2147483648)",
                          R"("size":5,"type":18446744073709551615)", R"("size":5,"type":"1")"}) {
    // The other keys are valid, so only the size and type pair can cause the refusal. 2147483648
    // is one more than a signed 32-bit integer holds, and 18446744073709551615 would turn into -1
    // if it were cut to that width.
    const json refused = json::parse(std::string(R"({"version":"1","components":[{)") + bad +
                                     R"(,"name":"n","url":"u","md5":"m","version":"v"}]})");
    // The common base class is expected because the bad values differ in kind: some are out of
    // range, one is a string.
    EXPECT_THROW(refused.get<data::ClientUpdateInfo>(), json::exception) << bad;
  }
}

}  // namespace
