// What every event carries: the record's keys and their precedence, the
// text rule, the SDK configuration and the common parameters, with the
// real registry store in a temporary prefix.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "common/product_settings.h"
#include "platform/code_page.h"
#include "device_id/device_id.h"
#include "telemetry/reporter.h"
#include "telemetry/utf8_normalize.h"
#include "tests/support/temp_prefix.h"

namespace telemetry {
namespace {

using common::Hive;
using common::ProductSettings;

// Key under the local machine hive that the tests write to directly. It has to be the key
// ProductSettings uses after Init("Velnora"), or the values set here would never reach the code
// under test.
constexpr char kKey[] = "SOFTWARE\\Morvane\\Velnora";

// One input with the ANSI code page to try when the bytes are not valid UTF-8, and the text
// expected back.
struct TextCase {
  std::string in;
  uint32_t code_page;
  std::string out;
};

// Valid UTF-8 comes back untouched whatever the code page, other bytes are converted, and what
// cannot be converted becomes the marker text. In code page 1252, for example, E9 is U+00E9 and so
// turns into C3 A9.
TEST(Utf8Normalize, ValidTextStaysOtherTextIsConvertedOrMarked) {
  const TextCase cases[] = {
      {"", 936, ""},
      {"plain", 936, "plain"},
      {"\xe6\xb5\x8b\xe8\xaf\x95", 936, "\xe6\xb5\x8b\xe8\xaf\x95"},  // already UTF-8
      {"\xb2\xe2\xca\xd4", 936, "\xe6\xb5\x8b\xe8\xaf\x95"},          // GBK "test"
      {"caf\xe9", 1252, "caf\xc3\xa9"},
      {"\xc0\x80", 1252, "\xc3\x80\xe2\x82\xac"},  // an overlong form is no UTF-8
      {"\x81", 932, kInvalidUtf8Text},              // a lead byte without its trail
      {"\xff\xfe", 0, kInvalidUtf8Text},            // no such code page
  };
  for (const TextCase& c : cases) EXPECT_EQ(NormalizeUtf8(c.in, c.code_page), c.out) << c.in;
  // The encoding suffix plays no part and the region decides between 936 and 950. "zhx" shows that
  // starting with "zh" is not enough: it falls back to 1252 as "C" does.
  EXPECT_EQ(platform::AnsiCodePageForLocale("zh_CN.UTF-8"), 936u);
  EXPECT_EQ(platform::AnsiCodePageForLocale("zh_TW"), 950u);
  EXPECT_EQ(platform::AnsiCodePageForLocale("ru_RU.UTF-8"), 1251u);
  EXPECT_EQ(platform::AnsiCodePageForLocale("C"), 1252u);
  EXPECT_EQ(platform::AnsiCodePageForLocale("zhx"), 1252u);
}

// The prefix is a member, so it is built before SetUp runs and Init already works inside the
// temporary store.
class ReporterTest : public ::testing::Test {
 protected:
  void SetUp() override { ProductSettings::Instance().Init("Velnora"); }
  static void SetQword(const char* name, uint64_t v) { ProductSettings::RegSetQword(Hive::kLocalMachine, kKey, name, v); }
  test::TempPrefix prefix_;
};

// Each key is set by two or more steps, so the surviving value names the step that wrote last. The
// client's parameters are static and outlive this test.
TEST_F(ReporterTest, LaterStepsWinEventThenCommonThenFixedThenDynamic) {
  TollexClient::set_common_params({{"A3", "device"}, {"k", "common"}, {"event_code", "common"}, {"c", "\xb2\xe2"}});
  TollexClient::set_dynamic_params({{"k2", [] { return std::string("dynamic"); }},
                                    {"seq", [] { return std::string("dynamic seq"); }},
                                    {"bad", [] { return std::string("\xff\xfe\xfd"); }}});
  EventRecord record = TollexClient::BuildRecord(
      "the_code", {{"k", "event"}, {"k2", "event"}, {"event_time", "event"}, {"only", "event"}, {"e", "caf\xe9"}});
  // Assignment replaces what BuildRecord wrote, which is how "dynamic seq" displaces the counter;
  // an insert would have kept the older value.
  for (const auto& [key, value] : TollexClient::DynamicValues()) record[key] = value;  // the worker's step
  EXPECT_EQ(record["only"], "event");
  EXPECT_EQ(record["k"], "common");
  EXPECT_EQ(record["event_code"], "the_code");
  EXPECT_NE(record["event_time"], "event");
  EXPECT_EQ(record["k2"], "dynamic");
  EXPECT_EQ(record["seq"], "dynamic seq");
  EXPECT_EQ(record["A3"], "device");
  EXPECT_EQ(record["log_version"], "1.1.2.1");
  EXPECT_EQ(record["report_count"], "0");
  // The third group must start with 4 and the fourth with 8, 9, A or B: a random (version 4) UUID
  // in upper case.
  EXPECT_TRUE(std::regex_match(record["log_id"], std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << record["log_id"];
  // Just validity is checked here, since the converted text depends on the ANSI code page in
  // force.
  EXPECT_TRUE(IsValidUtf8(record["e"]));
  EXPECT_TRUE(IsValidUtf8(record["c"]));
  EXPECT_TRUE(IsValidUtf8(record["bad"]));  // converted from the ANSI code page
  // "seq" counts the process's events.
  const int64_t a = std::stoll(TollexClient::BuildRecord("x", {})["seq"]);
  // Two records built back to back differ by one. The dynamic step is left out, so "seq" is still
  // the counter's own value.
  EXPECT_EQ(std::stoll(TollexClient::BuildRecord("x", {})["seq"]), a + 1);
  // Without "A3" the device identifier takes its place.
  TollexClient::set_common_params({{"A3", ""}});
  EXPECT_EQ(TollexClient::common_params()["A3"], "");
}

TEST_F(ReporterTest, DebugOnlyForTheQwordOne) {
  struct Case {
    const char* what;
    std::function<void()> set;
    bool debug;
  };
  // The cases share one registry and run in order: "absent" must come first, and each later case
  // overwrites the value left by the one before.
  const Case cases[] = {
      {"absent", [] {}, false},
      {"qword 1", [] { SetQword("DEV_enable_tollex_debug", 1); }, true},
      {"qword 2", [] { SetQword("DEV_enable_tollex_debug", 2); }, false},
      {"text 1", [] { ProductSettings::RegSetString(Hive::kLocalMachine, kKey, "DEV_enable_tollex_debug", "1"); },
       false},
  };
  for (const Case& c : cases) {
    c.set();
    const SdkConfig config = BuildSdkConfig();
    EXPECT_EQ(config.debug, c.debug) << c.what;
    EXPECT_EQ(config.app_key, "VLNR0INSTALLER01");
    EXPECT_EQ(config.uploader_type, 1);
    EXPECT_EQ(config.stop_wait_ms, 1000);
    EXPECT_TRUE(config.use_event_store);
    EXPECT_EQ(config.database_directory, ProductSettings::Instance().app_data_folder() + "\\db");
  }
}

// The probes capture hyperv and q36 by reference, so changing these locals later changes what the
// parameters see. Both must outlive params.
TEST_F(ReporterTest, DynamicParametersFollowTheRegistry) {
  std::optional<int32_t> hyperv;
  ReporterProbes probes;
  probes.hand_over_value = [&](const char* name) {
    return std::string(name) == "HyperVState" ? hyperv : std::optional<int32_t>();
  };
  std::string q36;
  probes.stored_ximor_id = [&] { return q36; };
  probes.graphics = [] {
    ReportGraphics g;
    g.type = "llvmpipe";
    g.card_count = 2;
    return g;
  };
  const DynamicParams params = BuildDynamicParams(probes);
  EXPECT_EQ(params.size(), 27u);
  // Runs the parameter's function afresh on each call, as happens for each event; an unknown key
  // throws and fails the test.
  auto value = [&](const char* key) { return params.at(key)(); };
  EXPECT_EQ(value("client_type"), "");  // unset (-1)
  ProductSettings::Instance().SetClientType(3);
  EXPECT_EQ(value("client_type"), "3");
  // An empty optional gives empty text while a stored 0 gives "0", so "not known yet" stays
  // distinct from "off".
  EXPECT_EQ(value("hyperv_enable"), "");  // the probe thread has not written it yet
  hyperv = 0;
  EXPECT_EQ(value("hyperv_enable"), "0");
  SetQword("ChannelId", 7001);
  EXPECT_EQ(value("media_channel"), "7001");
  SetQword("ChannelId", 8);
  EXPECT_EQ(value("media_channel"), "7001");  // the first value is kept
  // An empty reading is not kept, so the next one may still supply the identifier. Once "ximor-id"
  // has been read it stays, and "other" is ignored.
  EXPECT_EQ(value("q36"), "");
  q36 = "ximor-id";
  EXPECT_EQ(value("q36"), "ximor-id");
  q36 = "other";
  EXPECT_EQ(value("q36"), "ximor-id");
  ProductSettings::RegSetString(Hive::kLocalMachine, kKey, "Version", "5.1.0.10");
  EXPECT_EQ(value("main_version"), "5.1.0.10");
  EXPECT_EQ(value("region"), "CN");
  EXPECT_EQ(value("graphics_type"), "llvmpipe");
  EXPECT_EQ(value("graphics_card_count"), "2");
  // Calling an empty std::function throws, so a parameter has to test its probe before use.
  EXPECT_EQ(value("vdi_disc_type"), "");  // no probe given
}

TEST_F(ReporterTest, StaticParametersAndTheDeviceIdAsSvid) {
  // Must be written before BuildStaticParams, which returns finished strings and not functions.
  ProductSettings::RegSetString(Hive::kLocalMachine, kKey, "InstallSource", "channel-page");
  ReporterProbes probes;
  probes.architecture = [] { return std::string("x64"); };
  probes.cpu_brand_and_vendor = [](std::string* brand) {
    *brand = "Test CPU";
    return 2;
  };
  const EventParams params = BuildStaticParams(probes);
  EXPECT_EQ(params.size(), 16u);
  EXPECT_EQ(params.at("architecture"), "x64");
  EXPECT_EQ(params.at("biz_id"), "Velnora");
  EXPECT_EQ(params.at("system_type"), "windows");
  EXPECT_EQ(params.at("cpu_vendor"), "AMD");
  EXPECT_EQ(params.at("cpu_model"), "Test CPU");
  EXPECT_EQ(params.at("dpi"), "0.00");
  EXPECT_EQ(params.at("install_source"), "channel-page");
  EXPECT_EQ(params.at("guid"), device_id::GetDeviceId());
  EXPECT_TRUE(std::regex_match(params.at("session_id"), std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}")));
  // Each build draws a new session identifier, so a run keeps a single one only if it builds the
  // static parameters once.
  EXPECT_NE(BuildStaticParams(probes).at("session_id"), params.at("session_id"));
  // Looks at a side effect, not at the returned map: by now both hives hold the device identifier.
  for (Hive hive : {Hive::kLocalMachine, Hive::kCurrentUser}) {
    EXPECT_EQ(ProductSettings::RegGetString(hive, ProductSettings::Instance().EnvKey(), "svid", ""), device_id::GetDeviceId());
  }
}

TEST_F(ReporterTest, EnvStatusParameters) {
  ReporterProbes probes;
  probes.hypervisor_present = [] { return 1; };
  // An unknown tri-state is sent as "-1" here, not as empty text like an unset client type.
  probes.vt_support = [] { return -1; };
  probes.vt_firmware_enabled = [] { return true; };
  probes.slat_present = [] { return false; };
  probes.base_board_vendor = [] { return std::string("ACME"); };
  const EventParams params = EnvStatusParams("VelnoraInstaller.exe", probes);
  // Comparing whole maps also catches an extra key.
  EXPECT_EQ(params, (EventParams{{"source", "VelnoraInstaller.exe"},
                                 {"hyperv_state", "1"},
                                 {"vt_state", "1"},
                                 {"vt_support", "-1"},
                                 {"ept_state", "0"},
                                 {"base_board_vendor", "ACME"}}));
}

}  // namespace
}  // namespace telemetry
