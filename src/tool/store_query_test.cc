// The store queries against the local devserver.
#include "tool/store_query.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/devserver.h"
#include "tests/support/service_settings.h"
#include "tests/support/temp_prefix.h"

namespace {

using nlohmann::json;

// Points the product's service settings at a local server and counts the requests that reach it.
// The counts tell a cached answer from a fetched one, which the returned value alone cannot show.
class AppDetailQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    common::ProductSettings::Instance().Init("Velnora");
    // A fatal failure here makes GoogleTest skip the test body, so no query runs without a working
    // server.
    ASSERT_TRUE(server_.ok());
    test::UseDevserver(server_);
  }
  int64_t Requests() { return test::ServiceRequestCount(server_, "app_detail"); }

  test::TempPrefix prefix_;
  test::Devserver server_;
};

// The cache lives as long as the process, so every test asks for package
// names of its own.
TEST_F(AppDetailQuery, SecondQueryIsServedFromTheCache) {
  auto first = tool::QueryAppDetail("com.example.cached");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->pkg_name, "com.example.cached");
  EXPECT_EQ(first->app_name, "App com.example.cached");
  EXPECT_EQ(first->icon, server_.FileUrl("com.example.cached.png"));
  EXPECT_EQ(first->developer, "Morvane");
  EXPECT_EQ(Requests(), 1);

  // Parses the body the server recorded, so the check covers what was really sent and not what the
  // client meant to send.
  const json request = json::parse(test::ServiceRequests(server_, "app_detail")["requests"][0]["body"].get<std::string>());
  EXPECT_EQ(request["pkg_name"], "com.example.cached");
  // Pins the number of environment fields; adding or removing one means changing this number too.
  EXPECT_EQ(request["env_info"].size(), 26u);

  auto second = tool::QueryAppDetail("com.example.cached");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->app_name, first->app_name);
  EXPECT_EQ(Requests(), 1);  // nothing sent
}

TEST_F(AppDetailQuery, UsesTheProductionHostInDebugModeToo) {
  // The test host is set to a place other than the devserver, so a query that followed debug mode
  // would miss it and leave the count at 0.
  test::SetSetting("ApiTestHost", "https://127.0.0.1:1");
  test::SetApiDebugMode(true);
  EXPECT_TRUE(tool::QueryAppDetail("com.example.debug").has_value());
  EXPECT_EQ(Requests(), 1);
}

TEST_F(AppDetailQuery, ServerErrorGivesEmptyAtOnce) {
  ASSERT_TRUE(test::SetServiceMode(server_, "app_detail", "http500"));
  EXPECT_FALSE(tool::QueryAppDetail("com.example.err").has_value());
  EXPECT_EQ(Requests(), 1);  // no second transport
  // A failure is not cached: the next query asks again.
  ASSERT_TRUE(test::SetServiceMode(server_, "app_detail", "ok"));
  // The same package name is used again on purpose: had the failure been stored, this call would
  // return empty and the count would stay at 1.
  EXPECT_TRUE(tool::QueryAppDetail("com.example.err").has_value());
  EXPECT_EQ(Requests(), 2);
}

TEST_F(AppDetailQuery, BadAnswersGiveEmptyAndNeverCrash) {
  struct Case {
    std::string mode;
    bool ok;
  };
  // Numbers the packages from com.example.bad0 to com.example.bad9. With one shared name, the
  // success in "huge" would be cached and "code1" would pass without asking the server.
  int n = 0;
  for (const Case& c : {Case{"empty", false}, Case{"not_json", false}, Case{"truncated", false},
                        Case{"deep", false}, Case{"invalid_utf8", false}, Case{"missing_key", false},
                        Case{"wrong_type", false}, Case{"missing_app", false}, Case{"huge", true},
                        Case{"code1", true}}) {  // no status code is looked at
    SCOPED_TRACE(c.mode);
    ASSERT_TRUE(test::SetServiceMode(server_, "app_detail", c.mode));
    EXPECT_EQ(tool::QueryAppDetail("com.example.bad" + std::to_string(n++)).has_value(), c.ok);
  }
  // The developer is the optional field: an answer without it still succeeds, unlike the
  // "missing_key" case above.
  ASSERT_TRUE(test::SetServiceMode(server_, "app_detail", "no_developer"));
  auto detail = tool::QueryAppDetail("com.example.nodev");
  ASSERT_TRUE(detail.has_value());
  EXPECT_FALSE(detail->developer.has_value());
}

TEST(FeedbackCfgRequest, BuildsTheRecallRequest) {
  const std::string text = tool::BuildFeedbackCfgRequest("", 0);
  const json j = json::parse(text);
  // Parsing and dumping again gives the same text only if the original had no extra whitespace and
  // its keys were sorted, which is the order nlohmann's default object keeps.
  EXPECT_EQ(j.dump(), text);  // compact, keys in ascending byte order
  EXPECT_EQ(j["condition"]["bid"], "dididaravad");
  EXPECT_EQ(j["condition"]["listS"]["scene"]["repStr"], json::array({"unkown"}));
  EXPECT_EQ(j["condition"]["listS"]["error_code"]["repStr"], json::array({"0"}));
  EXPECT_EQ(j["reqHead"]["cmd"], "RecallBbsFeedbackCfg");
  const std::string id = j["reqHead"]["requestId"];
  // The fixed 4 and the set [89AB] match the bits NewRequestGuid forces: a random byte FF becomes
  // 4F at index 6 and BF at index 8. The all-zero fallback would not match, so this also needs
  // working random bytes.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"))) << id;

  const json other = json::parse(tool::BuildFeedbackCfgRequest("installer", -7));
  EXPECT_EQ(other["condition"]["listS"]["scene"]["repStr"], json::array({"installer"}));
  EXPECT_EQ(other["condition"]["listS"]["error_code"]["repStr"], json::array({"-7"}));
  // Each request body gets an id of its own, even within one process.
  EXPECT_NE(other["reqHead"]["requestId"], j["reqHead"]["requestId"]);
}

}  // namespace
