#include "tool/launch_market.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/product_settings.h"
#include "global_config/global_config.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "tests/support/process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_prefix.h"

namespace tool {
namespace {

namespace fs = std::filesystem;

TEST(UrlEncode, KeepsUnreservedAndEscapesTheRest) {
  EXPECT_EQ(UrlEncode(R"({"source_id":""})"), "%7B%22source_id%22%3A%22%22%7D");
  EXPECT_EQ(UrlEncode("AZaz09-._~"), "AZaz09-._~");
  // The last letter is two bytes in UTF-8 and so gives two escapes; the slash is escaped as well.
  EXPECT_EQ(UrlEncode("a b&c=d/é"), "a%20b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(UrlEncode(""), "");
}

TEST(StoreUrls, TemplatesAsTheStoreExpectsThem) {
  EXPECT_EQ(WindowActiveUrl(2000, "%7B%7D", true),
            "velnora://client/windowActive?qvr_downloader_channel_id=2000&report_info=%7B%7D&silent=1");
  EXPECT_EQ(InstallAndNoticeUrl(7, "com.a.b", 2, "ch"),
            "velnora://app/installAndNoticeDownloader?qvr_downloader_channel_id=7&pkgname=com.a.b&game_type=2"
            "&apk_channel=ch&silent=1");
  EXPECT_EQ(CallAppUrl(7, "com.a.b", 1, "x", "y", false, true),
            "velnora://app/callAppAutoAdaptiveEnv?qvr_downloader_channel_id=7&pkgname=com.a.b&game_type=1"
            "&extra_info=x&report_info=y&silent=0&app_pullup_type=1");
}

TEST(InstallJsonValue, CompactValueOrEmpty) {
  const std::string source = R"({"report_info": {"source_id": ""}, "extra_info": {"apk_channel": "c9", "k": 1}})";
  // The blank after the colon in the source is gone: the value is written anew, not cut out of the
  // text.
  EXPECT_EQ(InstallJsonValue(source, "report_info"), R"({"source_id":""})");
  EXPECT_EQ(InstallJsonValue(source, "extra_info"), R"({"apk_channel":"c9","k":1})");
  EXPECT_EQ(InstallJsonValue(source, "absent"), "");
  EXPECT_EQ(InstallJsonValue("", "report_info"), "");
  EXPECT_EQ(InstallJsonValue("not json", "report_info"), "");
  // Valid JSON, but an array has no keys, so it counts as no configuration.
  EXPECT_EQ(InstallJsonValue("[1]", "report_info"), "");
  EXPECT_EQ(ApkChannel(source), "c9");
  // A number is not converted to text; only a JSON string is accepted.
  EXPECT_EQ(ApkChannel(R"({"extra_info": {"apk_channel": 5}})"), "");
  EXPECT_EQ(ApkChannel(R"({"report_info": {}})"), "");
}

// Starting the real demo store in a fresh prefix.
class StoreLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& settings = common::ProductSettings::Instance();
    settings.Init("Velnora");
    ASSERT_TRUE(common::ProductSettings::RegSetString(platform::Hive::kLocalMachine,
                                                      settings.KeyFor(common::kComponentStore), "Version", "5.1.0.10"));
    fs::path folder = platform::HostPath(settings.ComponentVersionFolder(common::kComponentStore));
    fs::copy_file(test::BinDir() / "demo" / "VelnoraStore.exe", folder / "VelnoraStore.exe");
    auto& config = global_config::Config();
    saved_ = {config.pullup_type, config.install_priority, config.app_pullup_type};
    config.channel_id = (1ull << 32) + 2001;  // only the low 32 bits count
    config.install_source = R"({"report_info":{"source_id":""},"extra_info":{"apk_channel":"c"}})";
    config.app_id = "com.demo.app";
    config.app_type = 3;
    // The demo store records its starts here (where there is no prefix too).
    demo_log_.emplace("VELNORA_DEMO_LOG", (prefix_.dir() / "velnora-demo.log").string());
    store_lifetime_.emplace("VELNORA_DEMO_STORE_LIFETIME_MS", "0");
  }
  void TearDown() override {
    // The stores a case started end (within their lifetime) before the next
    // case or test program, which may look for a running store by name.
    for (int i = 0; i < 160 && FindProcess("VelnoraStore.exe"); ++i) platform::SleepMs(50);
    auto& config = global_config::Config();
    config.pullup_type = saved_[0];
    config.install_priority = saved_[1];
    config.app_pullup_type = saved_[2];
    store_lifetime_.reset();
    demo_log_.reset();
  }

  // Store starts recorded in the demo log, waiting up to ten seconds for n
  // (a sanitizer build of the store on a busy machine may need seconds).
  std::vector<nlohmann::json> StoreStarts(size_t n) {
    std::vector<nlohmann::json> starts;
    // 200 rounds of 50 ms make the ten seconds.
    for (int i = 0; i < 200; ++i) {
      // Every round reads the log from its beginning, so records of the round before would
      // otherwise be counted twice.
      starts.clear();
      // Opened anew each time; while the file does not exist yet, the stream gives no lines and
      // the round finds nothing.
      std::ifstream in(prefix_.dir() / "velnora-demo.log");
      for (std::string line; std::getline(in, line);) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded()) continue;  // a line still being written
        if (j["image"] == "VelnoraStore.exe" && j["event"] == "start") starts.push_back(j);
      }
      // With n = 0 this ends after one read, without waiting. Surplus records already in the log
      // are returned too, so the callers' exact size checks catch a double start.
      if (starts.size() >= n) break;
      platform::SleepMs(50);
    }
    // After a timeout the shorter list is returned, and the caller's size check reports it.
    return starts;
  }

  test::TempPrefix prefix_;
  std::optional<test::ScopedEnv> demo_log_, store_lifetime_;
  std::array<int32_t, 3> saved_{};
};

TEST_F(StoreLaunchTest, DirectLaunchStartsTheStoreWithTheWindowActiveUrl) {
  global_config::Config().pullup_type = 0;
  DirectlyLaunchMarket();
  // StoreStarts(0) does not wait, so a wrongly started store is given time to write its record
  // first.
  platform::SleepMs(300);
  EXPECT_TRUE(StoreStarts(0).empty());

  global_config::Config().pullup_type = 2;
  DirectlyLaunchMarket();
  auto starts = StoreStarts(1);
  ASSERT_EQ(starts.size(), 1u);
  std::vector<std::string> argv = starts[0]["argv"];
  // The program name and three pairs of switch and value: 1 + 3 * 2 = 7.
  ASSERT_EQ(argv.size(), 7u);
  // The program path differs with the prefix and is left out. The pairs stand in the sorted order
  // of their keys.
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
            (std::vector<std::string>{"--from", "1002", "--pseudo-protocol",
                                      "velnora://client/windowActive?qvr_downloader_channel_id=2001&report_info="
                                      "%7B%22source_id%22%3A%22%22%7D&silent=1",
                                      "--silent", ""}));
}

TEST_F(StoreLaunchTest, AppLaunchIsSilentForPriorityInstalls) {
  auto& config = global_config::Config();
  // Type 1 alone would give silent=0, so the silent=1 expected below comes from the priority.
  config.pullup_type = 1;
  config.install_priority = 1;
  config.app_pullup_type = 1;
  LaunchMarketWithApp();
  auto starts = StoreStarts(1);
  ASSERT_EQ(starts.size(), 1u);
  // Index 4 is the URL: the program, "--from", "1002" and "--pseudo-protocol" come before it.
  EXPECT_EQ(starts[0]["argv"][4],
            "velnora://app/callAppAutoAdaptiveEnv?qvr_downloader_channel_id=2001&pkgname=com.demo.app&game_type=3"
            "&extra_info=%7B%22apk_channel%22%3A%22c%22%7D&report_info=%7B%22source_id%22%3A%22%22%7D&silent=1"
            "&app_pullup_type=1");
}

TEST_F(StoreLaunchTest, OpenStoreUrlStartsAStoreWhenNoneRuns) {
  // Stores of earlier tests end on their own; another store would be a foreign one.
  for (int i = 0; i < 60 && FindProcess("VelnoraStore.exe"); ++i) platform::SleepMs(50);
  // A store still there after 60 * 50 ms = 3 seconds would get the URL as a message, and no start
  // would be recorded, so the test is skipped rather than failed.
  if (FindProcess("VelnoraStore.exe")) GTEST_SKIP() << "a store runs on this machine";
  // Type 2 with silent_allowed true adds the silent switch; type 1 would leave it out.
  global_config::Config().pullup_type = 2;
  OpenStoreUrl("velnora://x", true);
  auto starts = StoreStarts(1);
  ASSERT_EQ(starts.size(), 1u);
  std::vector<std::string> argv = starts[0]["argv"];
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
            (std::vector<std::string>{"--pseudo-protocol", "velnora://x", "--silent", ""}));
}

TEST_F(StoreLaunchTest, RunningStoreGetsTheUrlAsAMessageNotASecondStart) {
  // Stores of earlier tests end on their own; another store would be a foreign one.
  for (int i = 0; i < 60 && FindProcess("VelnoraStore.exe"); ++i) platform::SleepMs(50);
  if (FindProcess("VelnoraStore.exe")) GTEST_SKIP() << "a store runs on this machine";
  store_lifetime_.reset();
  store_lifetime_.emplace("VELNORA_DEMO_STORE_LIFETIME_MS", "4000");
  global_config::Config().pullup_type = 1;
  OpenStoreUrl("velnora://first", false);
  ASSERT_EQ(StoreStarts(1).size(), 1u);
  for (int i = 0; i < 40 && !FindProcess("VelnoraStore.exe"); ++i) platform::SleepMs(50);
  ASSERT_TRUE(FindProcess("VelnoraStore.exe"));
  platform::SleepMs(300);  // its receiver starts right after the start record

  OpenStoreUrl("velnora://second", false);
  std::vector<std::string> urls;
  for (int i = 0; i < 200 && urls.empty(); ++i) {
    platform::SleepMs(50);
    std::ifstream in(prefix_.dir() / "velnora-demo.log");
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_discarded()) continue;  // a line still being written
      if (j["event"] == "10003") urls.push_back(j["content"]);
    }
  }
  EXPECT_EQ(urls, std::vector<std::string>{"velnora://second"});
  EXPECT_EQ(StoreStarts(1).size(), 1u);
}

}  // namespace
}  // namespace tool
