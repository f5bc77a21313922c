// The windows' rules that need no screen: component names, the browse
// outcome with its hard-disk advice, the store's progress message, and the
// carousel with real downloads from the devserver, checked by what a
// rendered frame shows inside `carousel_label`.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/http/http_curl.h"
#include "common/http/http_winhttp.h"
#include "common/http/http_winhttp_errors.h"
#include "global_config/global_config.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/resource.h"
#include "tests/support/devserver.h"
#include "tests/support/devserver_control.h"
#include "tests/support/temp_prefix.h"
#include "ui/backend/offscreen.h"
#include "ui/paint_manager.h"
#include "wrapper/app_install_state.h"
#include "wrapper/background_fetches.h"
#include "wrapper/carousel.h"
#include "wrapper/install_window.h"
#include "wrapper/sdk_window.h"

namespace wrapper {
namespace {

namespace fs = std::filesystem;

// An unset type and type 1 share one name, while 0 and 7, the values just outside the named range
// 1 to 6, both give "Other". A newly named type needs its own row here.
TEST(InstallWindowRules, ComponentNames) {
  const struct {
    std::optional<int32_t> type;
    const char* name;
  } cases[] = {{std::nullopt, "Qovira组件"}, {0, "Other"},          {1, "Qovira组件"},
               {2, "虚拟化组件"},          {3, "Android子系统"},  {4, "Wenlo小程序组件"},
               {5, "云游戏组件"},          {6, "ZV小程序组件"},   {7, "Other"}};
  for (const auto& c : cases) EXPECT_EQ(ComponentDisplayName(c.type), c.name);
}

TEST(InstallWindowRules, BrowseAppendsTheProductFolderAndAdvisesASolidStateDrive) {
  const struct {
    std::string folder;
    char recommended;
    std::string ssd_letters;
    std::string path;
    bool advice;
  } cases[] = {
      {"D:\\Games", 'C', "", "D:\\Games\\Velnora", true},
      {"D:\\Games", 'C', "D", "D:\\Games\\Velnora", false},
      {"D:\\Games\\Velnora", 'C', "CE", "D:\\Games\\Velnora\\Velnora", true},  // always appended
      {"C:\\Apps", 'C', "", "C:\\Apps\\Velnora", false},
      {"D:\\Games", 0, "", "D:\\Games\\Velnora", false},  // no recommendation: no advice
  };
  // The first failed ASSERT_EQ on the advice leaves the whole test, so the dereference after the
  // loop runs only when the first row, the same folder, recommendation and empty letters, did
  // yield advice.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + " " + c.ssd_letters);
    const BrowseOutcome out = DecideBrowse(c.folder, c.recommended, c.ssd_letters);
    EXPECT_EQ(out.install_path, c.path);
    ASSERT_EQ(out.advice.has_value(), c.advice);
  }
  EXPECT_EQ(*DecideBrowse("D:\\Games", 'C', "").advice,
            "该目录位于机械硬盘D盘，可能会导致应用出现卡顿、无响应，建议选择固态硬盘C盘，以获得更流畅的体验");
}

// Progress travels as text, so "0.5" parses while the number 0.5 drops the message. The state, the
// progress and a boolean engine flag are required; engine_name may be absent.
TEST(InstallWindowRules, StoreMessagesParseOrAreDropped) {
  using nlohmann::json;
  auto ok = AppInstallState::Parse(
      json{{"state", "app_downloading"}, {"progress", "0.5"}, {"is_installing_engine", false}, {"app_type", 2}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->state, "app_downloading");
  EXPECT_EQ(ok->app_type, 2);
  EXPECT_FALSE(ok->engine_name);
  // The rows, in order: no state, no progress, a numeric progress, a textual flag, and an app type
  // of 1e300, a number no integer type can hold.
  for (const json& bad : {json{{"progress", "1"}, {"is_installing_engine", true}},
                          json{{"state", "x"}, {"is_installing_engine", true}},
                          json{{"state", "x"}, {"progress", 0.5}, {"is_installing_engine", true}},
                          json{{"state", "x"}, {"progress", "1"}, {"is_installing_engine", "yes"}},
                          json{{"state", "x"}, {"progress", "1"}, {"is_installing_engine", true}, {"app_type", 1e300}}}) {
    EXPECT_FALSE(AppInstallState::Parse(bad)) << bad.dump();
  }
  // Both ends of the range 0 to 1 are accepted. Exact comparison works for 0.37 because the text
  // and the literal round to the same double.
  EXPECT_EQ(ReadProgress("0.37"), 0.37);
  EXPECT_EQ(ReadProgress("0"), 0.0);
  EXPECT_EQ(ReadProgress("1"), 1.0);
  // Number parsers commonly accept "inf", "nan" and "infinity", and NaN compares false with both
  // bounds, so a plain test for too small or too large would let it through. 1e308 is finite but
  // far out of range.
  for (const char* bad : {"abc", "", "inf", "-inf", "nan", "1e308", "-0.01", "1.01", "infinity"}) {
    EXPECT_FALSE(ReadProgress(bad)) << bad;
  }
}

// The app type counts only while the engine is being installed; otherwise the app's own name is
// used. The numbering differs from ComponentDisplayName, where 2 is "虚拟化组件" and 4 is "Wenlo小程序组件".
// The steps share one state and build on each other, so their order matters.
TEST(SdkWindowRules, StateNames) {
  AppInstallState s;
  EXPECT_EQ(SdkStateName(s, "Game"), "Game");
  s.is_installing_engine = true;
  EXPECT_EQ(SdkStateName(s, "Game"), "虚拟化组件");
  s.app_type = 2;
  EXPECT_EQ(SdkStateName(s, "Game"), "Wenlo小程序组件");
  s.app_type = 3;
  EXPECT_EQ(SdkStateName(s, "Game"), "Wenlo小程序组件");
  s.app_type = 1;
  EXPECT_EQ(SdkStateName(s, "Game"), "虚拟化组件");
}

// A 485 x 210 picture of one colour, as PNG bytes.
std::string SolidPng(double r, double g, double b) {
  // Maps a channel from 0..1 to 0..255 with rounding: 1 gives 255 and 0.5 gives 128. SolidPng(1,
  // 0, 0) thus fills the picture with 0xFFFF0000, opaque red.
  auto byte = [](double v) { return static_cast<uint32_t>(std::lround(v * 255)); };
  ui::Bitmap picture{485, 210, {}};
  picture.pixels.assign(485 * 210, 0xFF000000u | byte(r) << 16 | byte(g) << 8 | byte(b));
  return ui::EncodePng(picture);
}

// Drops the alpha byte, so colours compare as 0xRRGGBB.
uint32_t PixelAt(const ui::Bitmap& frame, int x, int y) { return frame.At(x, y) & 0xFFFFFFu; }

// Runs a real Carousel on the main window's layout without opening a window. GoogleTest builds a
// fresh fixture for each test, and members are destroyed in reverse order, so the carousel goes
// before the paint manager it is attached to.
class CarouselTest : public ::testing::Test {
 protected:
  // The resource zip is set through a static call, so once per suite serves pm_ as well as the
  // second paint manager in DrawnPackagePicture.
  static void SetUpTestSuite() {
    const auto zip = platform::FindModuleResource("ZIPRES", 102);
    ASSERT_TRUE(ui::CPaintManagerUI::SetResourceZip(zip.data(), zip.size()));
  }
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // server that did not start.
    ASSERT_TRUE(server_.ok());
    const std::string key = "SOFTWARE\\Morvane\\Velnora";
    platform::reg::CreateKey(platform::Hive::kLocalMachine, key);
    // The carousel service is the devserver, whose CA vouches for it.
    platform::reg::SetValue(platform::Hive::kLocalMachine, key, "ApiHost",
                            platform::RegValue::String(server_.https_base()));
    platform::reg::SetValue(platform::Hive::kLocalMachine, key, "TrustedCaFile",
                            platform::RegValue::String("Z:" + server_.ca()));
    // With one flat colour per picture a single pixel tells which one is drawn, and red against
    // blue would also reveal swapped channels.
    server_.PutFile("red.png", SolidPng(1, 0, 0));
    server_.PutFile("blue.png", SolidPng(0, 0, 1));
    ASSERT_TRUE(pm_.LoadLayout("velnor_install_ui.xml")) << pm_.error();
    // The carousel cards are shown and the logo and start cards hidden so that the frame shows the
    // carousel. DrawnPackagePicture repeats these settings and the client size; a change in only
    // one place would make the two pixels incomparable.
    pm_.FindControl("carousel_card_0")->SetVisible(true);
    pm_.FindControl("carousel_card_1")->SetVisible(true);
    pm_.FindControl("main_logo_card")->SetVisible(false);
    pm_.FindControl("install_start_card")->SetVisible(false);
    pm_.SetClientSize({664, 480});
  }

  // Downloads on the calling thread and attaches afterwards, so the ready flags are settled when
  // it returns. The images are shared with the carousel, and the test keeps a pointer to inspect
  // the items.
  std::shared_ptr<CarouselImages> Download(const std::vector<std::string>& urls) {
    std::vector<global_config::CarouselItem> items;
    for (const auto& u : urls) items.push_back({false, u, ""});
    auto images = std::make_shared<CarouselImages>(items);
    images->Download(CarouselCacheFolder());
    carousel_.Attach(pm_, images);
    return images;
  }

  // The colour drawn in the middle of carousel_label.
  uint32_t Drawn() {
    // The frame first: rendering runs the pending layout pass.
    ui::Bitmap frame = ui::RenderFrame(pm_, 1.0);
    const ui::RECT rc = pm_.FindControl("carousel_label")->GetPos();
    // At scale 1.0 the layout's coordinates are also the frame's pixels, so the centre of the
    // label can be read directly.
    const uint32_t c = PixelAt(frame, (rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    return c;
  }
  // Gives the expected colour for a slot by setting the package picture on a separate layout,
  // without the Carousel, so the code under test has no part in its own reference value.
  uint32_t DrawnPackagePicture(int slot) {
    ui::CPaintManagerUI other;
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions can only be used in
    // functions returning void.
    EXPECT_TRUE(other.LoadLayout("velnor_install_ui.xml"));
    other.FindControl("carousel_card_0")->SetVisible(true);
    other.FindControl("carousel_card_1")->SetVisible(true);
    other.FindControl("main_logo_card")->SetVisible(false);
    other.FindControl("install_start_card")->SetVisible(false);
    other.FindControl("carousel_label")->SetBkImage("img/carousel_" + std::to_string(slot) + ".png");
    other.SetClientSize({664, 480});
    ui::Bitmap frame = ui::RenderFrame(other, 1.0);
    const ui::RECT rc = other.FindControl("carousel_label")->GetPos();
    const uint32_t c = PixelAt(frame, (rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    return c;
  }
  std::string Label() const { return pm_.FindControl("carousel_label")->GetBkImage(); }
  std::string Dot(int i) const {
    return pm_.FindControl("carousel_" + std::to_string(i) + "_btn")->GetBkImage();
  }

  test::TempPrefix prefix_;
  test::Devserver server_;
  ui::CPaintManagerUI pm_;
  Carousel carousel_;
};

TEST_F(CarouselTest, WithoutUrlsThePackagePicturesRotate) {
  carousel_.Attach(pm_, nullptr);
  carousel_.ShowFirst();
  EXPECT_EQ(Label(), "img/carousel_0.png");
  // Five ticks visit slots 1, 2, 3, 0 and 1, so the wrap after the fourth picture and the step
  // following it are both covered. Exactly one dot is lit at each tick.
  for (int tick = 1; tick <= 5; ++tick) {
    carousel_.Next();
    const int slot = tick % 4;
    EXPECT_EQ(Label(), "img/carousel_" + std::to_string(slot) + ".png");
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(Dot(i), i == slot ? "img/carousel_enable_btn.png" : "img/carousel_disable_btn.png");
    }
  }
  carousel_.ShowCarouselImage(2);  // a click on the third dot
  EXPECT_EQ(carousel_.slot(), 2);
  EXPECT_EQ(Drawn(), DrawnPackagePicture(2));
  // The pixel comparison above proves something only if the two package pictures differ at the
  // centre.
  EXPECT_NE(DrawnPackagePicture(2), DrawnPackagePicture(1));
}

// Fewer pictures than slots is fine as long as all of them arrived: slots 0 and 1 show the
// downloads, 2 and 3 keep the package pictures.
TEST_F(CarouselTest, TwoDownloadedPicturesTakeTheFirstTwoSlots) {
  Download({server_.FileUrl("red.png"), server_.FileUrl("blue.png")});
  carousel_.ShowFirst();
  EXPECT_EQ(Drawn(), 0xFF0000u);
  carousel_.Next();
  EXPECT_EQ(Drawn(), 0x0000FFu);
  carousel_.Next();
  EXPECT_EQ(Label(), "img/carousel_2.png");
  EXPECT_EQ(Drawn(), DrawnPackagePicture(2));
  carousel_.Next();
  EXPECT_EQ(Label(), "img/carousel_3.png");
}

// The downloads are used all or none: red and blue are ready, yet the failed one between them
// leaves all four slots with package pictures.
TEST_F(CarouselTest, OneFailedDownloadOfThreeKeepsEveryPackagePicture) {
  auto images = Download({server_.FileUrl("red.png"), server_.FileUrl("missing.png"), server_.FileUrl("blue.png")});
  const auto items = images->items();
  EXPECT_TRUE(items[0].ready);
  EXPECT_FALSE(items[1].ready);
  EXPECT_TRUE(items[2].ready);
  carousel_.ShowFirst();
  for (int slot = 0; slot < 4; ++slot) {
    EXPECT_EQ(Label(), "img/carousel_" + std::to_string(slot) + ".png");
    carousel_.Next();
  }
  // Four steps have led back to slot 0, where red would be drawn if the finished downloads were
  // used on their own.
  EXPECT_EQ(Drawn(), DrawnPackagePicture(0));
}

TEST_F(CarouselTest, A404IsTriedOnceMoreThroughTheFallbackDownload) {
  // The first request of the file answers 404, the second the picture.
  auto images = Download({server_.FileUrl("red.png", "fail_nth=1&fail_times=1&fail_status=404")});
  EXPECT_TRUE(images->items()[0].ready);
  // Two requests mean one failed attempt and one repeat. The default of -1 makes a missing counter
  // fail the check.
  EXPECT_EQ(test::FileStats(server_, "red.png").value("get_requests", -1), 2);
  carousel_.ShowFirst();
  EXPECT_EQ(Drawn(), 0xFF0000u);
}

TEST_F(CarouselTest, TheCacheFolderOfAnEarlierRunIsEmptied) {
  const fs::path folder = platform::HostPath(CarouselCacheFolder());
  fs::create_directories(folder / "old");
  // Index 7 is beyond what this one-picture download writes, so the file can vanish only by the
  // folder being emptied, not by being overwritten.
  std::ofstream(folder / "carousel_7.png") << "stale";
  Download({server_.FileUrl("red.png")});
  EXPECT_FALSE(fs::exists(folder / "old"));
  EXPECT_FALSE(fs::exists(folder / "carousel_7.png"));
  EXPECT_TRUE(fs::exists(folder / "carousel_0.png"));
  EXPECT_EQ(folder.filename().string(), std::to_string(global_config::Config().channel_id) + "_Velnora");
}

// The app id comes from the caller's command line; as a folder name it
// could climb out of the cache and have another folder emptied.
TEST_F(CarouselTest, AnAppIdThatClimbsOutCachesUnderTheProductName) {
  const fs::path victim = platform::HostPath("C:\\victim");
  fs::create_directories(victim);
  std::ofstream(victim / "keep.txt") << "kept";
  // A reference to the process-wide configuration, so each id set here is what CarouselCacheFolder
  // reads. The old id must be put back at the end; an ASSERT in between would return early and
  // leave the changed id for later tests.
  global_config::GlobalConfig& config = global_config::Config();
  const std::string old_app_id = config.app_id;
  // Climbing with either separator, a bare "..", an absolute path and an id with a space: each is
  // replaced as a whole by the product name, not trimmed to its harmless part.
  for (const char* app_id : {"x\\..\\..\\..\\..\\..\\..\\..\\..\\..\\victim", "x/../../../../../../../../victim",
                             "..", "C:\\victim", "a b"}) {
    SCOPED_TRACE(app_id);
    config.app_id = app_id;
    const std::string folder = CarouselCacheFolder();
    EXPECT_EQ(platform::HostPath(folder).filename().string(), std::to_string(config.channel_id) + "_Velnora");
    auto images = Download({server_.FileUrl("red.png")});
    EXPECT_TRUE(images->items()[0].ready);
    EXPECT_TRUE(fs::exists(victim / "keep.txt"));
    EXPECT_FALSE(fs::exists(victim / "carousel_0.png"));
  }
  // Letters, digits, dots, underscores and hyphens are kept, so an ordinary package id becomes
  // part of the folder name unchanged.
  config.app_id = "com.example.game_2-x";
  EXPECT_EQ(platform::HostPath(CarouselCacheFolder()).filename().string(),
            std::to_string(config.channel_id) + "_com.example.game_2-x");
  config.app_id = old_app_id;
}

// The window's background fetches end with the window: a fetch from a server
// that stalls mid-body is cut short (its transfer ends as cancelled, not
// by a time limit) and its thread joined by StopAll, so none still uses
// the HTTP libraries while the process shuts them down.
TEST_F(CarouselTest, StopAllCutsAStalledFetchShortAndJoinsItsThread) {
  server_.PutFile("slow.png", std::string(64 * 1024, 'x'));
  const std::string url = server_.FileUrl("slow.png", "stall_after=1000&stall_ms=60000");
  const std::string first = platform::JoinPath(CarouselCacheFolder(), "a.png");
  const std::string second = platform::JoinPath(CarouselCacheFolder(), "b.png");
  fs::create_directories(platform::HostPath(CarouselCacheFolder()));
  // The worker writes these without a lock; they are read only after StopAll has joined it. Being
  // declared before the fetches, they also outlive them.
  common::HttpResponse by_curl, by_win;
  std::atomic<bool> ended{false};
  BackgroundFetches fetches;
  // The transfers run one after the other, so the stop hits the first in mid-body and the second
  // begins only after it. Both must fail, which shows that the stop also holds for transfers
  // started later on that thread.
  fetches.Start([&] {
    by_curl = common::CurlDownload(url, first);
    by_win = common::WinHttpDownload(url, second);
    ended = true;
  });
  // The first transfer is under way before the window closes.
  for (int i = 0; i < 200 && test::FileStats(server_, "slow.png").value("get_requests", 0) < 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(test::FileStats(server_, "slow.png").value("get_requests", 0), 1);
  // Still running here, so what ends the transfer is StopAll and not an early failure.
  EXPECT_FALSE(ended);
  fetches.StopAll();
  EXPECT_TRUE(ended);
  EXPECT_FALSE(common::HttpSucceeded(by_curl));
  EXPECT_EQ(by_win.error_code, static_cast<int32_t>(common::winhttp_error::kOperationCancelled));
  EXPECT_FALSE(fs::exists(platform::HostPath(second)));
}

}  // namespace
}  // namespace wrapper
