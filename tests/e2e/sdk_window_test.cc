// The SDK-mode window as a person and the requesting product meet it, on a
// private X server: the question, the agreement that enables "安装", the
// install from the devserver with its 80001 states heard by a velnora-ipc
// listener playing the product, the store's 50001 messages, and cancel.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/product_settings.h"
#include "common/stores/install_states.h"
#include "tests/e2e/install_fixture.h"
#include "tests/e2e/window_fixture.h"

namespace test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::vector<Json> StateRecords(const fs::path& file) {
  std::vector<Json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    auto j = Json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.value("msg_id", 0) == 80001) out.push_back(j["data"]);
  }
  return out;
}

std::unique_ptr<BackgroundProgram> StartSdkWindow(std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"VelnoraInstaller.exe", "--disable-self-update=1", "--install-ui=1"};
  args.insert(args.end(), extra.begin(), extra.end());
  setenv("VELNORA_UI_REPORT_FIRST_FRAME", "1", 1);
  auto p = std::make_unique<BackgroundProgram>(args);
  unsetenv("VELNORA_UI_REPORT_FIRST_FRAME");
  return p;
}

TEST(SdkWindow, AgreementConfirmAndTheStatesTheProductHears) {
  InstallScenario s;
  // Paced, so that the installing card is still shown for its picture.
  auto engine = InstallScenario::Engine();
  engine[0].file = PacedFile(engine[0], 8);
  s.Serve(engine);
  s.PointAtServer();
  // The requesting product's record of the install it asked for.
  common::ProductSettings::Instance().Init("Velnora");
  common::InstallStateRecord mine;
  mine.pkgname = "com.example.game";
  mine.status = "waiting";
  mine.installing_market = true;
  ASSERT_TRUE(common::PutInstallState(mine));
  const fs::path heard = s.harness().prefix().dir() / "sdk.jsonl";
  Background listener({"velnora-ipc", "listen", "20001", "--global", "--out", heard.string(), "--timeout-ms", "90000"});
  ASSERT_TRUE(WaitFor([&] { return fs::exists(heard); }));
  XServer x;
  ASSERT_TRUE(x.ok());
  // The product names its app; the window shows the name the store's
  // details give for it.
  auto installer = StartSdkWindow({"--app-id=com.example.game"});
  ASSERT_TRUE(installer->WaitForLine("first-frame", 30000)) << s.harness().Log() << installer->output();
  const auto w = WaitForWindowClass("velnora_install_sdk");
  ASSERT_TRUE(w) << s.harness().Log() << installer->output();
  EXPECT_EQ(w->width, 606);
  EXPECT_EQ(w->height, 412);
  ScreenshotDir();
  Screenshot(ScreenshotDir() / "sdk_window_1_question.png");

  // "安装" stays disabled until the agreement is ticked.
  const uint32_t disabled_look = ControlColor(*w, Card::kSdkStart, "confirm_btn");
  ClickControl(*w, Card::kSdkStart, "confirm_btn");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(StateRecords(heard).empty());
  ClickControl(*w, Card::kSdkStart, "authorize_option");
  ASSERT_TRUE(WaitFor([&] { return ControlColor(*w, Card::kSdkStart, "confirm_btn") != disabled_look; },
                      std::chrono::seconds(5)));
  Screenshot(ScreenshotDir() / "sdk_window_2_agreed.png");
  ClickControl(*w, Card::kSdkStart, "confirm_btn");
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  Screenshot(ScreenshotDir() / "sdk_window_3_installing.png");
  EXPECT_TRUE(WaitForLog(s.harness(), "手机游戏【App com.example.game】安装中")) << s.harness().Log();
  ASSERT_EQ(installer->Wait(180000), 0) << s.harness().Log();

  // The product heard its record move to "Installed" through the install.
  ASSERT_TRUE(WaitFor([&] {
    const auto records = StateRecords(heard);
    return !records.empty() && records.back().value("status", "") == "Installed";
  }, std::chrono::seconds(10))) << s.harness().Log();
  for (const Json& r : StateRecords(heard)) EXPECT_EQ(r.value("pkgname", ""), "com.example.game");
  // Completion: the SDK mark and the links.
  const platform::RegValue mark = InstallerHarness::Value(
      platform::Hive::kCurrentUser, std::string(kProductKey) + "\\Mark", "pcqvr.sdk.mark");
  EXPECT_EQ(mark.AsQword(), 1u);
  EXPECT_TRUE(fs::exists(
      InstallScenario::Host(*platform::GetKnownFolder(platform::KnownFolder::kCommonPrograms) + "\\MorvaneQovira.lnk")));
}

TEST(SdkWindow, CancelEndsWithoutAnInstall) {
  InstallScenario s;
  s.Serve(InstallScenario::Engine());
  s.PointAtServer();
  XServer x;
  ASSERT_TRUE(x.ok());
  auto installer = StartSdkWindow();
  ASSERT_TRUE(installer->WaitForLine("first-frame", 30000)) << s.harness().Log() << installer->output();
  const auto w = WaitForWindowClass("velnora_install_sdk");
  ASSERT_TRUE(w) << s.harness().Log() << installer->output();
  EXPECT_NE(WindowProperty(*w, "_NET_WM_ICON").find("Icon (64 x 64)"), std::string::npos);  // the product icon
  ClickControl(*w, Card::kSdkStart, "cancel_btn");
  EXPECT_EQ(installer->Wait(30000), 0);
  EXPECT_EQ(s.SetupRuns(), 0);
  EXPECT_EQ(ServiceRequestCount(s.server(), "update"), 0);
}

TEST(SdkWindow, AlreadyInstalledTheStoreMessagesDriveTheProgressLine) {
  InstallScenario s;
  s.Serve(InstallScenario::Engine());
  s.PointAtServer();
  // A first, silent install puts the engine in place.
  ASSERT_EQ(s.Install().exit_code, 0) << s.harness().Log();
  XServer x;
  ASSERT_TRUE(x.ok());
  // The store the silent install started has ended, so the window starts
  // one that plays this script: what the store reports once it is asked
  // for the app, its progress a number in the script.
  ASSERT_TRUE(WaitFor([&] {
    int exits = 0;
    for (const auto& e : s.DemoEvents()) exits += e.value("image", "") == "VelnoraStore.exe" && e.value("event", "") == "exit";
    return exits == static_cast<int>(s.StoreStarts().size());
  }, std::chrono::seconds(30)));
  std::ofstream(s.harness().prefix().dir() / "velnora-store-script.json") << Json{
      {"messages", Json::array({{{"state", "app_downloading"}, {"progress", 0.37}, {"delay_ms", 500}},
                                {{"state", "app_download_complete"}, {"progress", 1}, {"delay_ms", 3000}}})},
      {"lifetime_ms", 1000}};
  auto installer = StartSdkWindow({"--pseudo-protocol=velnora://client/callApp?pkg=com.example.game"});
  ASSERT_TRUE(installer->WaitForLine("first-frame", 30000)) << s.harness().Log() << installer->output();
  const auto w = WaitForWindowClass("velnora_install_sdk");
  ASSERT_TRUE(w) << s.harness().Log() << installer->output();
  // The progress line at once; the store got the URL.
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& e : s.DemoEvents()) {
      if (e.dump().find("callApp?pkg=com.example.game") != std::string::npos) return true;
    }
    return false;
  }, std::chrono::seconds(15))) << s.harness().Log();
  // The store (the demo store playing its script) reports its download.
  ASSERT_TRUE(WaitForLog(s.harness(), "store state app_downloading: 37.00% 正在下载MorvaneQovira，请稍后...",
                         std::chrono::seconds(20)))
      << s.harness().Log();
  Screenshot(ScreenshotDir() / "sdk_window_4_store_progress.png");
  EXPECT_EQ(installer->Wait(30000), 0) << s.harness().Log();
  EXPECT_TRUE(s.harness().LogHas("store state app_download_complete"));
  for (const auto& e : s.DemoEvents()) {
    if (e.value("event", "") == "50001") {
      EXPECT_TRUE(e.value("sent", false)) << e.dump();
    }
  }
}

// The rightmost column of dark (text) pixels in a rectangle of the screen
// and how tall the dark marks are in the last `tail` columns up to it.
struct TextEnd {
  int right = -1;
  int tail_height = 0;
};
TextEnd DarkTextEnd(const fs::path& png, int left, int top, int right, int bottom, int tail) {
  TextEnd end;
  const ShotPixels shot(png);
  if (!shot.ok()) return end;
  const auto dark = [&](int x, int y) {
    const uint32_t v = shot.At(x, y);
    return ((v >> 16) & 0xFF) < 0x80 && ((v >> 8) & 0xFF) < 0x80 && (v & 0xFF) < 0x80;
  };
  for (int x = left; x < right; ++x) {
    for (int y = top; y < bottom; ++y) {
      if (dark(x, y)) end.right = x;
    }
  }
  int first = bottom;
  int last = -1;
  for (int x = std::max(left, end.right - tail + 1); end.right >= 0 && x <= end.right; ++x) {
    for (int y = top; y < bottom; ++y) {
      if (dark(x, y)) first = std::min(first, y), last = std::max(last, y);
    }
  }
  end.tail_height = last < 0 ? 0 : last - first + 1;
  return end;
}

// An app name longer than the window is wide: the title, the question's
// and then the installing card's, ends with an ellipsis inside its box (the
// marks at its end are the ellipsis's dots, not letters cut off by the
// window's edge).
TEST(SdkWindow, ALongAppNameEndsTheTitleWithAnEllipsis) {
  InstallScenario s;
  // The installing card is shown while the package downloads: paced so it
  // is still there when its picture is taken.
  auto engine = InstallScenario::Engine();
  engine[0].file = PacedFile(engine[0], 8);
  s.Serve(engine);
  s.PointAtServer();
  XServer x;
  ASSERT_TRUE(x.ok());
  auto installer = StartSdkWindow({"--app-id=com.example.a.game.whose.package.name.goes.on.and.on.and.on"});
  ASSERT_TRUE(installer->WaitForLine("first-frame", 30000)) << s.harness().Log() << installer->output();
  const auto w = WaitForWindowClass("velnora_install_sdk");
  ASSERT_TRUE(w) << s.harness().Log() << installer->output();
  const ui::RECT title = ControlRect(Card::kSdkStart, "title_label");
  const auto check_title = [&](const std::string& name) {
    const fs::path shot = ScreenshotDir() / name;
    ASSERT_TRUE(Screenshot(shot));
    const TextEnd end = DarkTextEnd(shot, w->x + title.left, w->y + title.top, w->x + title.right,
                                    w->y + title.bottom, 12);
    ASSERT_GE(end.right, 0) << "no title drawn in " << name;
    EXPECT_LT(end.right, w->x + title.right) << name;
    EXPECT_GT(end.right, w->x + title.right - 40) << "the long title should fill its box in " << name;
    EXPECT_LE(end.tail_height, 6) << "the title's end is not an ellipsis in " << name;
  };
  check_title("sdk_window_5_long_app_name.png");
  ClickControl(*w, Card::kSdkStart, "authorize_option");
  ClickControl(*w, Card::kSdkStart, "confirm_btn");
  ASSERT_TRUE(WaitForLog(s.harness(), "手机游戏【App com.example.a.game.whose.package.name.goes.on.and.on.and.on】安装中"))
      << s.harness().Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  check_title("sdk_window_6_long_app_name_installing.png");
  EXPECT_EQ(installer->Wait(180000), 0) << s.harness().Log();
}

}  // namespace
}  // namespace test
