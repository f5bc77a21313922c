// The main installer window as a person uses it, on a private X server:
// real clicks through the cards of a fresh install from the devserver, an
// install error, and the quit question; the UI events reach the collector.
// Screenshots of every card are kept under test-output/screens.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "platform/paths.h"
#include "tests/e2e/install_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/e2e/window_fixture.h"

namespace test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr char kTitle[] = "MorvaneQovira";

// The installer started with a window, its first frame on screen.
class WindowRun {
 public:
  // launcher: a program (and its arguments) that starts the installer,
  // given its full path after them.
  explicit WindowRun(std::vector<std::string> args = {}, const std::string& program = "VelnoraInstaller.exe",
                     std::vector<std::string> launcher = {}) {
    args.insert(args.begin(), {launcher.empty() ? program : (BinDir() / program).string(), "--disable-self-update=1"});
    args.insert(args.begin(), launcher.begin(), launcher.end());
    setenv("VELNORA_UI_REPORT_FIRST_FRAME", "1", 1);
    installer_ = std::make_unique<BackgroundProgram>(args);
    unsetenv("VELNORA_UI_REPORT_FIRST_FRAME");
  }
  BackgroundProgram& installer() { return *installer_; }
  std::optional<WindowGeometry> Window() {
    if (!installer_->WaitForLine("first-frame", 30000)) return std::nullopt;
    return WaitForWindowClass("velnora_install");
  }

 private:
  std::unique_ptr<BackgroundProgram> installer_;
};

std::string ClickLine(const std::string& card, const std::string& element) {
  return "report dt_clck, card " + card + ", element " + element;
}

fs::path Shot(const std::string& name) { return ScreenshotDir() / ("install_window_" + name + ".png"); }

// Answers the quit box with one of its buttons: "confirm_btn" ("退出"),
// "cancel_btn" ("取消") or its own "close_btn".
void AnswerQuitBox(const char* button) {
  const auto box = WaitForWindowClass("velnora_install_messagebox");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->width, 464);
  ClickControl(*box, Card::kMessageBox, button);
}

TEST(InstallWindow, FreshInstallClickedThroughEveryCard) {
  InstallScenario s({"--rate-limit", "400000"});
  s.Serve(InstallScenario::Engine());
  s.PointAtServer();
  Collector c;
  ASSERT_TRUE(c.ok());
  PointAtCollector(c);
  // The folder the user will pick, first in the picker's list.
  const fs::path games = InstallScenario::Host("C:\\Program Files\\Games");
  XServer x;
  ASSERT_TRUE(x.ok());
  WindowRun run;
  const auto w = run.Window();
  ASSERT_TRUE(w) << s.harness().Log() << run.installer().output();
  EXPECT_EQ(w->width, 664);
  EXPECT_EQ(w->height, 480);
  EXPECT_NE(WindowProperty(*w, "_NET_WM_ICON").find("Icon (64 x 64)"), std::string::npos);
  const InstallerHarness& h = s.harness();
  Screenshot(Shot("1_start_card"));

  // The install button does nothing until the agreement is ticked, and its
  // look changes with the tick.
  const uint32_t disabled_look = ControlColor(*w, Card::kStart, "install_btn");
  ClickControl(*w, Card::kStart, "install_btn");
  ClickControl(*w, Card::kStart, "authorize_option");
  ASSERT_TRUE(WaitForLog(h, ClickLine("install_start_card", "authorize_option")));
  EXPECT_FALSE(h.LogHas(ClickLine("install_start_card", "install_btn")));
  EXPECT_NE(ControlColor(*w, Card::kStart, "install_btn"), disabled_look);
  Screenshot(Shot("2_agreement_ticked"));

  // The custom options grow the window to 664 x 580.
  ClickControl(*w, Card::kStart, "expand_label");
  ASSERT_TRUE(WaitFor([&] {
    const auto g = WaitForWindowClass("velnora_install", 1000);
    return g && g->height == 580;
  }));
  Screenshot(Shot("3_custom_card"));
  ClickControl(*w, Card::kCustom, "desktop_link_option");
  ASSERT_TRUE(WaitForLog(h, ClickLine("custom_install_card", "desktop_link_option")));

  // Browse: the desktop's folder picker, driven by keys.
  fs::create_directories(games);
  ClickControl(*w, Card::kCustom, "browse_btn");
  const auto picker = WaitForWindowClass("zenity", 20000);
  ASSERT_TRUE(picker) << "no folder picker";
  Screenshot(Shot("4_folder_picker"));
  // While the picker is open, the cards behind it take no click: the
  // install waits for the pick. The picker is moved aside to reach them.
  Xdotool({"windowmove", "--sync", picker->id, "1270", "0"});
  ClickControl(*w, Card::kCustom, "install_btn");
  ClickControl(*w, Card::kCustom, "start_menu_option");
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  Screenshot(Shot("4_custom_card_while_picking"));
  EXPECT_FALSE(h.LogHas("card installing_card"));
  EXPECT_FALSE(h.LogHas(ClickLine("custom_install_card", "start_menu_option")));
  Xdotool({"windowmove", "--sync", picker->id, std::to_string(picker->x), std::to_string(picker->y)});
  // It opens in C:\Program Files (the nearest folder of the install path
  // that exists), where "Games" is the first row: select it, press "OK".
  ClickAt(picker->x + 211, picker->y + 83);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Screenshot(Shot("4_folder_picker_selected"));
  ClickAt(picker->x + picker->width - 45, picker->y + picker->height - 10);
  ASSERT_TRUE(WaitFor([] { return !WaitForWindowClass("zenity", 200); }, std::chrono::seconds(10)));
  // A drive that is not the recommended solid-state one brings the advice.
  if (const auto advice = WaitForWindowClass("velnora_install_messagebox", 2000)) {
    Screenshot(Shot("5_hard_disk_advice"));
    ClickControl(*advice, Card::kMessageBoxOneButton, "confirm_btn");
    ASSERT_TRUE(WaitFor([] { return !WaitForWindowClass("velnora_install_messagebox", 200); }));
  }
  Screenshot(Shot("6_custom_card_browsed"));

  ClickControl(*w, Card::kCustom, "install_btn");
  ASSERT_TRUE(WaitForLog(h, "report dt_imp, card installing_card"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  Screenshot(Shot("7_installing_card"));
  ASSERT_EQ(run.installer().Wait(180000), 0) << h.Log();

  // Shortcuts as chosen: no desktop link (and the mark that remembers the
  // choice), a start-menu link.
  using platform::Hive;
  const fs::path desktop = InstallScenario::Host(*platform::GetKnownFolder(platform::KnownFolder::kDesktop));
  const fs::path programs = InstallScenario::Host(*platform::GetKnownFolder(platform::KnownFolder::kCommonPrograms));
  EXPECT_FALSE(fs::exists(desktop / "MorvaneQovira.lnk"));
  EXPECT_TRUE(fs::exists(programs / "MorvaneQovira.lnk"));
  platform::RegValue mark = InstallerHarness::Value(Hive::kCurrentUser, std::string(kProductKey) + "\\Mark",
                                                    "pcqvr.sdk.desktop_link.mark");
  EXPECT_EQ(mark.AsQword(), 1u);
  // Installed where the picker pointed; the store started from there with
  // the window-active URL.
  EXPECT_TRUE(fs::exists(games / "Velnora")) << h.Log();
  const auto starts = s.StoreStarts();
  ASSERT_EQ(starts.size(), 1u);
  const std::vector<std::string> argv = starts[0]["argv"];
  EXPECT_EQ(argv.front().rfind("C:\\Program Files\\Games\\Velnora\\", 0), 0u) << argv.front();
  ASSERT_GE(argv.size(), 5u);
  EXPECT_EQ(argv[4].rfind("velnora://client/windowActive?", 0), 0u) << argv[4];

  // The cards and clicks at the collector.
  ASSERT_TRUE(WaitFor([&] { return c.EventsWithCode("dt_imp_end").size() >= 6; }, std::chrono::seconds(20)));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::multiset<std::string> expected = {
      "dt_imp install_start_card install_btn",
      "dt_imp install_start_card authorize_option setup=disable",
      "dt_imp install_start_card terms_label",
      "dt_imp install_start_card expand_btn",
      "dt_clck install_start_card authorize_option setup=enable",
      "dt_clck install_start_card expand_btn",
      "dt_imp custom_install_card start_menu_option setup=enable",
      "dt_imp custom_install_card desktop_link_option setup=enable",
      "dt_imp custom_install_card auto_start_option setup=enable",
      "dt_clck custom_install_card desktop_link_option setup=disable",
      "dt_clck install_start_card install_btn",
      "dt_imp_end install_start_card install_btn",
      "dt_imp_end install_start_card authorize_option setup=enable",
      "dt_imp_end install_start_card terms_label",
      "dt_imp_end install_start_card expand_btn",
      "dt_imp_end custom_install_card start_menu_option setup=enable",
      "dt_imp_end custom_install_card desktop_link_option setup=disable",
      "dt_imp_end custom_install_card auto_start_option setup=enable",
      "dt_imp installing_card close_btn legacy=0",
      "dt_imp installing_card mini_btn legacy=0",
      "dt_imp_end installing_card close_btn legacy=0",
      "dt_imp_end installing_card mini_btn legacy=0",
      "dt_imp install_complete_card close_btn legacy=1",
      "dt_imp install_complete_card mini_btn legacy=1",
      "dt_imp install_complete_card complete_btn legacy=1",
      "dt_clck install_complete_card complete_btn legacy=1",
      "dt_imp_end install_complete_card close_btn legacy=0",
      "dt_imp_end install_complete_card mini_btn legacy=0",
      "dt_imp_end install_complete_card complete_btn legacy=0",
  };
  EXPECT_EQ(UiEventLines(c), expected);
  // The complete card's exposures of a fresh install carry the duration.
  for (const auto& e : c.EventsWithCode("dt_imp")) {
    const Json& r = e["record"];
    if (r.value("card_id", "") != "install_complete_card") continue;
    EXPECT_GT(std::stoll(r.value("duration_time", "0")), 0) << r.dump();
    EXPECT_EQ(r.value("page_id", ""), "popup_install");
    EXPECT_EQ(r.value("new_install", ""), "1");
  }
}

// Elevated by an ordinary user (sudo sets SUDO_UID), the window's folder
// picker runs as that user, who picks a folder of their own for the
// install: root would extract there, run its setup programs and later load
// the store's libraries from it while the user may swap them. The install
// stops before anything is fetched, and nothing lands in the folder.
TEST(InstallWindow, AnElevatedRunRefusesAnInstallFolderTheUserPicked) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t kUser = 61022;  // an ordinary user without an account
  InstallScenario s;
  s.Serve(InstallScenario::Engine());
  s.PointAtServer();
  const fs::path games = InstallScenario::Host("C:\\Program Files\\Games");
  fs::create_directories(games);
  ASSERT_EQ(::chmod(s.harness().prefix().dir().c_str(), 0755), 0);  // the user's picker looks in
  ASSERT_EQ(::chown(games.c_str(), kUser, kUser), 0);
  XServer x;
  ASSERT_TRUE(x.ok());
  ScopedEnv elevated_by("SUDO_UID", std::to_string(kUser));
  WindowRun run;
  const auto w = run.Window();
  ASSERT_TRUE(w) << s.harness().Log() << run.installer().output();
  const InstallerHarness& h = s.harness();
  ClickControl(*w, Card::kStart, "authorize_option");
  ASSERT_TRUE(WaitForLog(h, ClickLine("install_start_card", "authorize_option")));
  ClickControl(*w, Card::kStart, "expand_label");
  ASSERT_TRUE(WaitFor([&] {
    const auto g = WaitForWindowClass("velnora_install", 1000);
    return g && g->height == 580;
  }));
  ClickControl(*w, Card::kCustom, "browse_btn");
  const auto picker = WaitForWindowClass("zenity", 20000);
  ASSERT_TRUE(picker) << "no folder picker" << h.Log();
  // It opens in C:\Program Files, where "Games" is the first row.
  ClickAt(picker->x + 211, picker->y + 83);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Screenshot(Shot("elevated_users_folder_picked"));
  ClickAt(picker->x + picker->width - 45, picker->y + picker->height - 10);
  ASSERT_TRUE(WaitFor([] { return !WaitForWindowClass("zenity", 200); }, std::chrono::seconds(10)));
  if (const auto advice = WaitForWindowClass("velnora_install_messagebox", 2000)) {
    ClickControl(*advice, Card::kMessageBoxOneButton, "confirm_btn");
    ASSERT_TRUE(WaitFor([] { return !WaitForWindowClass("velnora_install_messagebox", 200); }));
  }
  ClickControl(*w, Card::kCustom, "install_btn");
  ASSERT_TRUE(WaitForLog(h, "refused install folder C:\\Program Files\\Games\\Velnora: ", std::chrono::seconds(60)))
      << h.Log();
  EXPECT_TRUE(h.LogHas("/Program Files/Games: owned by uid " + std::to_string(kUser))) << h.Log();
  ASSERT_TRUE(WaitForLog(h, "report installer error", std::chrono::seconds(30))) << h.Log();
  Screenshot(Shot("elevated_users_folder_refused"));
  EXPECT_EQ(s.GetRequests("velnora.7z"), 0);
  EXPECT_EQ(s.SetupRuns(), 0);
  EXPECT_TRUE(fs::is_empty(games));
  ClickControl(*w, Card::kInstalling, "close_btn");
  AnswerQuitBox("confirm_btn");
  EXPECT_TRUE(run.installer().Wait(30000).has_value());
}

// On a machine with no folder picker (no portal, no zenity), Browse says so
// in a box; the install path stays and the cards take input again.
TEST(InstallWindow, WithoutAFolderPickerBrowseSaysSo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hide the picker";
  InstallScenario s;
  s.Serve(InstallScenario::Engine());
  s.PointAtServer();
  XServer x;
  ASSERT_TRUE(x.ok());
  ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  WindowRun run({}, "VelnoraInstaller.exe", {"velnora-hide-path", "/usr/bin/zenity", "--"});
  const auto w = run.Window();
  ASSERT_TRUE(w) << s.harness().Log() << run.installer().output();
  const InstallerHarness& h = s.harness();
  ClickControl(*w, Card::kStart, "expand_label");
  ASSERT_TRUE(WaitFor([&] {
    const auto g = WaitForWindowClass("velnora_install", 1000);
    return g && g->height == 580;
  }));
  ClickControl(*w, Card::kCustom, "browse_btn");
  const auto box = WaitForWindowClass("velnora_install_messagebox", 20000);
  ASSERT_TRUE(box) << h.Log();
  Screenshot(Shot("no_folder_picker"));
  EXPECT_TRUE(h.LogHas("no folder picker can be shown"));
  ClickControl(*box, Card::kMessageBoxOneButton, "confirm_btn");
  ASSERT_TRUE(WaitFor([] { return !WaitForWindowClass("velnora_install_messagebox", 200); }));
  ClickControl(*w, Card::kCustom, "desktop_link_option");
  EXPECT_TRUE(WaitForLog(h, ClickLine("custom_install_card", "desktop_link_option")));
  ClickControl(*w, Card::kCustom, "close_btn");
  AnswerQuitBox("confirm_btn");
  EXPECT_TRUE(run.installer().Wait(30000).has_value());
}

TEST(InstallWindow, AnInstallErrorShowsItsTextInTheErrorColour) {
  InstallScenario s;
  auto engine = InstallScenario::Engine();
  engine[0].file = "velnora.7z?fail_nth=1&fail_times=100000";
  s.Serve(engine);
  s.PointAtServer();
  Collector c;
  ASSERT_TRUE(c.ok());
  PointAtCollector(c);
  XServer x;
  ASSERT_TRUE(x.ok());
  WindowRun run;
  const auto w = run.Window();
  ASSERT_TRUE(w) << s.harness().Log() << run.installer().output();
  const InstallerHarness& h = s.harness();
  ClickControl(*w, Card::kStart, "authorize_option");
  ASSERT_TRUE(WaitForLog(h, ClickLine("install_start_card", "authorize_option")));
  ClickControl(*w, Card::kStart, "install_btn");
  ASSERT_TRUE(WaitForLog(h, "report installer error", std::chrono::seconds(120))) << h.Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Screenshot(Shot("8_install_error"));
  // The network text, drawn in the error colour.
  const ui::RECT label = ControlRect(Card::kInstalling, "installing_precent_label");
  const auto file = ScreenshotDir() / ".error.png";
  ASSERT_TRUE(Screenshot(file));
  const ShotPixels shot(file);
  ASSERT_TRUE(shot.ok());
  int error_pixels = 0;
  for (int y = label.top; y < label.bottom; ++y) {
    for (int x = label.left; x < label.right; ++x) error_pixels += shot.At(w->x + x, w->y + y) == 0xFF0055u;
  }
  EXPECT_GT(error_pixels, 20);
  EXPECT_TRUE(h.LogHas("网络下载失败，请检查网络后重新安装") || h.LogCount("error_code 2") > 0) << h.Log();
  // Under it, the network check's advice for the server's 500, in the same
  // colour where the brand line was.
  EXPECT_TRUE(h.LogHas("network doctor: http_500")) << h.Log();
  const ui::RECT hint = ControlRect(Card::kInstalling, "installing_brand_hint");
  int advice_pixels = 0;
  for (int y = hint.top; y < hint.bottom; ++y) {
    for (int x = hint.left; x < hint.right; ++x) {
      // The small font's strokes are blended with the background: count
      // the pixels where red clearly leads, as only the error colour does.
      const uint32_t p = shot.At(w->x + x, w->y + y);
      advice_pixels += static_cast<int>((p >> 16) & 0xFF) - static_cast<int>((p >> 8) & 0xFF) > 100;
    }
  }
  EXPECT_GT(advice_pixels, 20);
  // The error event with its codes.
  ASSERT_TRUE(WaitFor([&] { return !c.EventsWithCode("dt_error").empty(); }, std::chrono::seconds(20)));
  const Json err = c.EventsWithCode("dt_error")[0]["record"];
  EXPECT_EQ(err.value("error_code", ""), "2");
  EXPECT_EQ(err.value("card_id", ""), "installing_card");
  EXPECT_EQ(err.value("detail_code_2", ""), "500");
  // The user leaves through the quit question.
  ClickControl(*w, Card::kInstalling, "close_btn");
  AnswerQuitBox("confirm_btn");
  EXPECT_EQ(run.installer().Wait(30000), 2);
}

TEST(InstallWindow, TheQuitQuestionCancelsOrEndsTheInstall) {
  InstallScenario s({"--rate-limit", "50000"});
  s.Serve(InstallScenario::Engine());
  s.PointAtServer();
  Collector c;
  ASSERT_TRUE(c.ok());
  PointAtCollector(c);
  XServer x;
  ASSERT_TRUE(x.ok());
  WindowRun run;
  const auto w = run.Window();
  ASSERT_TRUE(w) << s.harness().Log() << run.installer().output();
  const InstallerHarness& h = s.harness();
  ClickControl(*w, Card::kStart, "authorize_option");
  ASSERT_TRUE(WaitForLog(h, ClickLine("install_start_card", "authorize_option")));
  ClickControl(*w, Card::kStart, "install_btn");
  ASSERT_TRUE(WaitForLog(h, "report dt_imp, card installing_card"));
  // "取消": the install goes on.
  ClickControl(*w, Card::kInstalling, "close_btn");
  ASSERT_TRUE(WaitForWindowClass("velnora_install_messagebox"));
  Screenshot(Shot("9_quit_question"));
  AnswerQuitBox("cancel_btn");
  ASSERT_TRUE(WaitForLog(h, ClickLine("quit_install_card", "cancel_btn")));
  EXPECT_FALSE(run.installer().Wait(1500).has_value());
  // The box's own close button: the install goes on too.
  ClickControl(*w, Card::kInstalling, "close_btn");
  AnswerQuitBox("close_btn");
  ASSERT_TRUE(WaitForLog(h, ClickLine("quit_install_card", "close_btn")));
  EXPECT_FALSE(run.installer().Wait(1500).has_value());
  // "退出": the driver stops and the installer ends.
  ClickControl(*w, Card::kInstalling, "close_btn");
  AnswerQuitBox("confirm_btn");
  const auto code = run.installer().Wait(30000);
  ASSERT_TRUE(code.has_value());
  // A cancelled install never reads as a success: the package never landed.
  EXPECT_EQ(*code, 9) << h.Log();
  EXPECT_TRUE(s.StoreStarts().empty());
  ASSERT_TRUE(WaitFor([&] {
    const auto lines = UiEventLines(c);
    return lines.count("dt_clck quit_install_card confirm_btn source_card_id=installing_card") == 1 &&
           lines.count("dt_clck quit_install_card cancel_btn source_card_id=installing_card") == 1 &&
           lines.count("dt_clck quit_install_card close_btn source_card_id=installing_card") == 1 &&
           lines.count("dt_imp_end quit_install_card confirm_btn source_card_id=installing_card") == 3;
  }, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace test

namespace test {
namespace {

// An app install: the engine first, then the store's messages move the
// installing card on the part of the bar above the engine's 18 per cent.
TEST(InstallWindow, AnAppInstallFollowsTheStoreMessages) {
  const struct {
    std::string last_state;
    std::string log_line;
  } cases[] = {
      {"app_install_complete", "store state app_install_complete"},
      {"app_download_error", "store state app_download_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_state);
    InstallScenario s;
    s.Serve(InstallScenario::Engine());
    s.PointAtServer();
    XServer x;
    ASSERT_TRUE(x.ok());
    // The demo store stays up while the test plays its messages.
    setenv("VELNORA_DEMO_STORE_LIFETIME_MS", "60000", 1);
    WindowRun run({R"(--from-source={"app_id":"com.example.game","install_priority":1,"display_name":"Game"})"});
    unsetenv("VELNORA_DEMO_STORE_LIFETIME_MS");
    const auto w = run.Window();
    ASSERT_TRUE(w) << s.harness().Log() << run.installer().output();
    const InstallerHarness& h = s.harness();
    Screenshot(Shot("10_app_start_card"));
    ClickControl(*w, Card::kStart, "authorize_option");
    ASSERT_TRUE(WaitForLog(h, ClickLine("install_start_card", "authorize_option")));
    ClickControl(*w, Card::kStart, "install_btn");
    // The engine is in place when the store is asked to install the app.
    ASSERT_TRUE(WaitFor([&] { return !s.StoreStarts().empty(); }, std::chrono::seconds(120))) << h.Log();
    const std::vector<std::string> argv = s.StoreStarts()[0]["argv"];
    ASSERT_GE(argv.size(), 5u);
    EXPECT_NE(argv[4].find("com.example.game"), std::string::npos) << argv[4];
    const auto send = [](const Json& data) {
      const ProgramResult r = RunProgram({"velnora-ipc", "send", "10008", "50001", data.dump(), "--global"});
      EXPECT_EQ(r.exit_code, 0) << r.err;
    };
    send({{"state", "app_downloading"}, {"progress", "0.5"}, {"is_installing_engine", false}});
    ASSERT_TRUE(WaitForLog(h, "store state app_downloading: 59.00% 正在下载Game，请稍后...", std::chrono::seconds(10)))
        << h.Log();
    Screenshot(Shot("11_app_downloading"));
    send({{"state", "app_downloading"}, {"progress", "x"}, {"is_installing_engine", false}});
    send({{"state", "app_installing"}, {"progress", ""}, {"is_installing_engine", true}});
    ASSERT_TRUE(WaitForLog(h, "store state app_installing: 正在安装虚拟化组件，请稍后...", std::chrono::seconds(10)));
    EXPECT_TRUE(h.LogHas("Json parse error, please check InstallerAppInstallState"));
    EXPECT_FALSE(run.installer().Wait(300).has_value());
    send({{"state", c.last_state}, {"progress", ""}, {"is_installing_engine", false}});
    EXPECT_EQ(run.installer().Wait(30000), 0) << h.Log();
    EXPECT_TRUE(h.LogHas(c.log_line));
  }
}

TEST(InstallWindow, InstallModeOneStartsWithoutTheTickAndAnInstalledEngineShowsNoWindow) {
  InstallScenario s;
  s.Serve(InstallScenario::Engine());
  s.PointAtServer();
  XServer x;
  ASSERT_TRUE(x.ok());
  {
    WindowRun run({R"(--from-source={"install_mode":1})"});
    ASSERT_TRUE(run.Window()) << s.harness().Log() << run.installer().output();
    EXPECT_EQ(run.installer().Wait(180000), 0) << s.harness().Log();
    EXPECT_TRUE(s.harness().LogHas(ClickLine("install_start_card", "install_btn")));
    EXPECT_FALSE(s.harness().LogHas(ClickLine("install_start_card", "authorize_option")));
    ASSERT_EQ(s.StoreStarts().size(), 1u);
  }
  // Installed now: no window, the completion at once.
  setenv("VELNORA_UI_REPORT_FIRST_FRAME", "1", 1);
  BackgroundProgram again({"VelnoraInstaller.exe", "--disable-self-update=1"});
  unsetenv("VELNORA_UI_REPORT_FIRST_FRAME");
  EXPECT_EQ(again.Wait(60000), 0);
  EXPECT_EQ(again.output().find("first-frame"), std::string::npos);
  EXPECT_TRUE(s.harness().LogHas("velnora already install"));
  EXPECT_EQ(s.StoreStarts().size(), 2u);
  // Nor does it need a display.
  {
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    unsetenv("DISPLAY");
    BackgroundProgram headless({"VelnoraInstaller.exe", "--disable-self-update=1"});
    EXPECT_EQ(headless.Wait(60000), 0) << headless.output();
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  }
  EXPECT_EQ(s.StoreStarts().size(), 3u);
}

}  // namespace
}  // namespace test
