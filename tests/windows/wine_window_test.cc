// The Windows program's installer window under wine, on a private X server,
// driven as a person drives it: real clicks at the same layout coordinates
// as the Linux window tests. Every card is also shown by the Linux build
// (the same clicks on the same X server), and the two screenshots of each
// card are compared: the share of differing pixels is printed and bounded
// (fonts may differ a little; layout, colours and pictures must not).
// The boxes (another installer, feedback, the quit question) are met the
// same way on both builds, answered by clicks and keys, and compared too.
// Screenshots are kept under test-output/screens as wine_window_*.png.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/window_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/x_session.h"
#include "tests/windows/toast_standin.h"
#include "tests/windows/wine_scenario.h"
#include "tools/velnora-devserver/config.h"
#include "ui/backend/offscreen.h"
#include "wrapper/install_window.h"

namespace test {
namespace {

namespace fs = std::filesystem;

constexpr char kTitle[] = "MorvaneQovira";

fs::path Shot(const std::string& side, const std::string& card) {
  return ScreenshotDir() / ("wine_window_" + card + "_" + side + ".png");
}

// Saves one window's pixels (import of the X window).
bool WindowShot(const WindowGeometry& w, const fs::path& file) {
  fs::create_directories(file.parent_path());
  return RunProgram({"/usr/bin/import", "-window", w.id, file.string()}, {}, 30).exit_code == 0;
}

struct Difference {
  double any = 1.0;      // share of pixels that differ at all
  double visible = 1.0;  // share that differ by more than 10% in a channel
};

// Compares two screenshots of the same size pixel by pixel.
std::optional<Difference> Compare(const fs::path& a, const fs::path& b) {
  const auto x = ui::ReadPng(a.string());
  const auto y = ui::ReadPng(b.string());
  if (!x || !y || x->width != y->width || x->height != y->height || x->pixels.empty()) return std::nullopt;
  size_t any = 0;
  size_t visible = 0;
  for (size_t i = 0; i < x->pixels.size(); ++i) {
    const uint32_t p = x->pixels[i];
    const uint32_t q = y->pixels[i];
    if ((p & 0xFFFFFFu) == (q & 0xFFFFFFu)) continue;
    ++any;
    int most = 0;
    for (int shift : {0, 8, 16}) most = std::max(most, std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF)));
    visible += most > 25;
  }
  const double n = static_cast<double>(x->pixels.size());
  return Difference{any / n, visible / n};
}

// The wine and Linux screenshots of one card or box: the share of pixels
// that differ is printed and recorded; more than 5% that differ by more
// than 10% in a channel fails.
void ExpectLooksAsOnLinux(const std::string& card) {
  const auto d = Compare(Shot("wine", card), Shot("linux", card));
  ASSERT_TRUE(d) << card << ": the screenshots cannot be compared";
  std::printf("%s: %.2f%% of pixels differ, %.2f%% by more than 10%%\n", card.c_str(), d->any * 100,
              d->visible * 100);
  ::testing::Test::RecordProperty(card, std::to_string(d->visible));
  EXPECT_LT(d->visible, 0.05) << card;
}

// The wine machine of this program: its own prefix, the layouts' Chinese
// font name mapped to WenQuanYi Micro Hei, its desktop on the X server.
WineMachine& Machine() {
  WineMachine& m = WineMachine::Get();
  static const bool fonts = [&m] {
    // The system's dialog font (balloons, the shell's dialogs) falls back to
    // WenQuanYi Micro Hei for Chinese, as a Chinese Windows links its own.
    std::u16string link = u"hex(7):";
    for (char16_t c : std::u16string(u"wqy-microhei.ttc,WenQuanYi Micro Hei")) {
      char byte[16];
      std::snprintf(byte, sizeof byte, "%02x,00,", static_cast<unsigned>(c));
      for (const char* b = byte; *b; ++b) link.push_back(static_cast<char16_t>(*b));
    }
    link += u"00,00,00,00";
    // regedit reads UTF-16 files (with their byte-order mark) as Unicode.
    const std::u16string body =
        u"\uFEFFWindows Registry Editor Version 5.00\r\n\r\n"
        u"[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n"
        u"\"\u5FAE\u8F6F\u96C5\u9ED1\"=\"WenQuanYi Micro Hei\"\r\n"
        u"\"Microsoft YaHei\"=\"WenQuanYi Micro Hei\"\r\n\r\n"
        // The screen's DPI is 96 unless a case sets another.
        u"[HKEY_CURRENT_USER\\Control Panel\\Desktop]\r\n"
        u"\"LogPixels\"=dword:00000060\r\n\r\n"
        u"[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink]\r\n"
        u"\"Tahoma\"=" + link + u"\r\n";
    std::ofstream(m.Host(m.Program("fonts.reg")), std::ios::binary)
        .write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size() * 2));
    return m.Run({"regedit", "/S", m.Program("fonts.reg")}).exit_code == 0;
  }();
  EXPECT_TRUE(fonts);
  return m;
}

// The same person on both builds: each step clicks, then names the card
// its screenshot shows.
struct Step {
  std::string card;
  std::function<void(const WindowGeometry&)> act;
};

TEST(WineWindow, FreshInstallClickedThroughEveryCardLooksAsOnLinux) {
  XServer x;
  ASSERT_TRUE(x.ok());
  WineMachine& m = Machine();
  m.Restart();  // the machine's desktop is now this X server
  WineScenario w;
  w.Serve(WindowsEngine());
  w.PointAtServer();

  const std::vector<Step> steps = {
      {"1_start_card", [](const WindowGeometry&) {}},
      {"2_agreement_ticked", [](const WindowGeometry& g) { ClickControl(g, Card::kStart, "authorize_option"); }},
      {"3_custom_card", [](const WindowGeometry& g) { ClickControl(g, Card::kStart, "expand_label"); }},
      {"4_desktop_link_unticked",
       [](const WindowGeometry& g) { ClickControl(g, Card::kCustom, "desktop_link_option"); }},
  };
  auto run_steps = [&](const std::string& side, const WindowGeometry& g, const std::function<void()>& settle) {
    for (const Step& s : steps) {
      s.act(g);
      settle();
      const auto now = side == "wine" ? WaitForWindow(kTitle, 5000) : WaitForWindowClass("velnora_install", 5000);
      ASSERT_TRUE(now);
      EXPECT_TRUE(WindowShot(*now, Shot(side, s.card)));
    }
  };
  auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); };

  // The Linux build: the same cards, in a prefix of its own.
  {
    InstallScenario lin;
    lin.Serve(InstallScenario::Engine());
    lin.PointAtServer();
    setenv("VELNORA_UI_REPORT_FIRST_FRAME", "1", 1);
    BackgroundProgram run({(BinDir() / "VelnoraInstaller.exe").string(), "--disable-self-update=1"});
    unsetenv("VELNORA_UI_REPORT_FIRST_FRAME");
    ASSERT_TRUE(run.WaitForLine("first-frame", 30000)) << run.output();
    const auto g = WaitForWindowClass("velnora_install");
    ASSERT_TRUE(g);
    run_steps("linux", *g, settle);
    run.Stop(10000);
  }

  // The Windows build under wine, double-clicked by the session's user (wine
  // runs programs elevated; velnora-run-limited starts it as a user would),
  // with no arguments but the one every window test gives.
  BackgroundProgram run({"/usr/bin/wine", m.Host(m.Program("velnora-run-limited.exe")).string(),
                         m.Program("VelnoraInstaller.exe"), "--disable-self-update=1"},
                        Streams::kNull);
  const auto g = WaitForWindow(kTitle, 90000);
  ASSERT_TRUE(g) << "no installer window under wine\n" << w.Log();
  EXPECT_EQ(g->width, 664);
  EXPECT_EQ(g->height, 480);
  ASSERT_TRUE(WaitFor([&] { return w.LogHas("card install_start_card, element install_btn"); },
                      std::chrono::seconds(30)));
  settle();
  run_steps("wine", *g, settle);
  EXPECT_TRUE(w.LogHas("report dt_clck, card install_start_card, element authorize_option")) << w.Log();
  EXPECT_EQ(WaitForWindow(kTitle, 5000)->height, 580);

  for (const Step& s : steps) ExpectLooksAsOnLinux(s.card);

  // Install through the window: the installing card, then the program ends
  // with the product on the machine.
  ClickControl(*g, Card::kCustom, "install_btn");
  ASSERT_TRUE(WaitFor([&] { return w.LogHas("card installing_card"); }, std::chrono::seconds(60))) << w.Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(Screenshot(Shot("wine", "5_installing_card")));
  EXPECT_EQ(run.Wait(240000), std::optional<int>(0)) << w.Log();
  EXPECT_TRUE(m.KeyExists("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velnora"));
  EXPECT_TRUE(fs::exists(m.Host("C:\\Program Files\\Morvane\\Velnora\\Application"))) << w.Log();
  EXPECT_FALSE(fs::exists(m.Host("C:\\users\\root\\Desktop\\MorvaneQovira.lnk")));
}

// The visible windows of the installer's title with the given size, newest
// last (the boxes carry the title of the main window, and under wine every
// top-level window has the program's class name). An app's install carries
// the app's name instead.
std::optional<WindowGeometry> WaitForBox(int width, int height, int timeout_ms = 20000,
                                         const std::string& title = kTitle) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  do {
    std::istringstream ids(Xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"}).out);
    for (std::string id; ids >> id;) {
      const WindowGeometry g = GeometryOf(id);
      if (g.width == width && g.height == height) return g;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

bool BoxGone(int width, int height) {
  return WaitFor([&] { return !WaitForBox(width, height, 0); }, std::chrono::seconds(10));
}

// The centre of a control of the feedback box, in layout units.
std::pair<int, int> FeedbackBoxCentre(const std::string& name) {
  ui::CPaintManagerUI pm;
  EXPECT_TRUE(pm.LoadLayout("velnor_install_feedback_box.xml"));
  pm.TakeDirty();
  const ui::RECT r = pm.FindControl(name)->GetPos();
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Keys pressed on a window that has the keyboard focus.
void PressKeys(const WindowGeometry& w, const std::vector<std::string>& keys) {
  Xdotool({"windowfocus", "--sync", w.id});
  for (const std::string& key : keys) Xdotool({"key", "--clearmodifiers", key});
}

std::string ClickLine(const std::string& card, const std::string& element) {
  return "report dt_clck, card " + card + ", element " + element;
}

// One build as a person meets its boxes: a second installer started while
// the first one runs, then the feedback box and the quit question of the
// installing card.
struct BoxRun {
  std::string side;  // "linux" or "wine"
  std::function<std::unique_ptr<BackgroundProgram>()> start;
  std::function<bool(const std::string&)> log_has;
  std::function<std::string()> log;
};

constexpr int kBoxWidth = 464;
constexpr int kFeedbackBoxWidth = 474;
constexpr int kBoxHeight = 220;

void MeetTheBoxes(const BoxRun& r) {
  SCOPED_TRACE(r.side);
  const auto wait_log = [&](const std::string& text) {
    return WaitFor([&] { return r.log_has(text); }, std::chrono::seconds(60));
  };
  auto first = r.start();
  const auto g = WaitForBox(664, 480, 90000);
  ASSERT_TRUE(g) << "no installer window\n" << r.log();
  ASSERT_TRUE(wait_log("card install_start_card, element install_btn")) << r.log();

  // "Another installer is running": the second one's box, answered with
  // the keyboard (Tab past the close button and the feedback link to
  // "确认", then Enter); that installer ends, the first stays.
  auto second = r.start();
  const auto another = WaitForBox(kBoxWidth, kBoxHeight, 60000);
  ASSERT_TRUE(another) << r.log();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_TRUE(WindowShot(*another, Shot(r.side, "box_another_installer")));
  PressKeys(*another, {"Tab", "Tab", "Tab", "Tab", "Return"});
  EXPECT_EQ(second->Wait(30000), std::optional<int>(0)) << r.log();
  EXPECT_TRUE(r.log_has("another installer is running, error code 101")) << r.log();
  EXPECT_FALSE(first->Wait(0).has_value());

  ClickControl(*g, Card::kStart, "authorize_option");
  ASSERT_TRUE(wait_log(ClickLine("install_start_card", "authorize_option"))) << r.log();
  ClickControl(*g, Card::kStart, "install_btn");
  ASSERT_TRUE(wait_log("card installing_card")) << r.log();

  // The feedback box of the installing card, closed by its close button.
  ClickControl(*g, Card::kInstalling, "feedback_icon");
  const auto feedback = WaitForBox(kFeedbackBoxWidth, kBoxHeight);
  ASSERT_TRUE(feedback) << r.log();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_TRUE(WindowShot(*feedback, Shot(r.side, "box_feedback")));
  const auto close = FeedbackBoxCentre("close_btn");
  ClickAt(feedback->x + close.first, feedback->y + close.second);
  EXPECT_TRUE(BoxGone(kFeedbackBoxWidth, kBoxHeight));

  // The quit question: Esc and "取消" keep the install going, "退出" ends it.
  struct Answer {
    const char* element;  // the click the installer reports
    std::function<void(const WindowGeometry&)> give;
  };
  const std::vector<Answer> answers = {
      {"close_btn", [](const WindowGeometry& b) { PressKeys(b, {"Escape"}); }},
      {"cancel_btn", [](const WindowGeometry& b) { ClickControl(b, Card::kMessageBox, "cancel_btn"); }},
      {"confirm_btn", [](const WindowGeometry& b) { ClickControl(b, Card::kMessageBox, "confirm_btn"); }},
  };
  for (const Answer& a : answers) {
    SCOPED_TRACE(a.element);
    // The pointer comes to the close button from the card, as a hand moves
    // it. ClickAt moves with `xdotool mousemove --sync`, which (xdotool
    // 3.20160805) waits 15 s for a motion that never comes when the pointer
    // already rests there over a window: the click would come too late.
    Xdotool({"mousemove", "--sync", std::to_string(g->x + 300), std::to_string(g->y + 300)});
    ClickControl(*g, Card::kInstalling, "close_btn");
    const auto quit = WaitForBox(kBoxWidth, kBoxHeight);
    if (!quit) Screenshot(Shot(r.side, std::string("no_quit_question_") + a.element));
    ASSERT_TRUE(quit) << r.log();
    if (a.element == std::string("close_btn")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      EXPECT_TRUE(WindowShot(*quit, Shot(r.side, "box_quit_question")));
    }
    a.give(*quit);
    ASSERT_TRUE(wait_log(ClickLine("quit_install_card", a.element))) << r.log();
    if (a.element != std::string("confirm_btn")) {
      EXPECT_TRUE(BoxGone(kBoxWidth, kBoxHeight));
      EXPECT_FALSE(first->Wait(500).has_value());
    }
  }
  // A cancelled install: the package never landed.
  EXPECT_EQ(first->Wait(30000), std::optional<int>(9)) << r.log();
}

TEST(WineWindow, BoxesAnsweredByClicksAndKeysLookAsOnLinux) {
  XServer x;
  ASSERT_TRUE(x.ok());
  WineMachine& m = Machine();
  m.Restart();
  // Slow packages (per connection), so that the installing card stays
  // while its boxes are answered.
  auto slow = [](std::vector<Served> engine) {
    engine[0].file = "velnora.7z?rate=2000";
    return engine;
  };
  {
    InstallScenario lin;
    lin.Serve(slow(InstallScenario::Engine()));
    lin.PointAtServer();
    const InstallerHarness& h = lin.harness();
    MeetTheBoxes({"linux",
                  [] {
                    return std::make_unique<BackgroundProgram>(
                        std::vector<std::string>{(BinDir() / "VelnoraInstaller.exe").string(),
                                                 "--disable-self-update=1"},
                        Streams::kNull);
                  },
                  [&h](const std::string& text) { return h.LogHas(text); }, [&h] { return h.Log(); }});
  }
  WineScenario w;
  w.Serve(slow(WindowsEngine()));
  w.PointAtServer();
  MeetTheBoxes({"wine",
                [&m] {
                  return std::make_unique<BackgroundProgram>(
                      std::vector<std::string>{"/usr/bin/wine", m.Host(m.Program("velnora-run-limited.exe")).string(),
                                               m.Program("VelnoraInstaller.exe"), "--disable-self-update=1"},
                      Streams::kNull);
                },
                [&w](const std::string& text) { return w.LogHas(text); }, [&w] { return w.Log(); }});

  for (const char* box : {"box_another_installer", "box_feedback", "box_quit_question"}) ExpectLooksAsOnLinux(box);
}

// The SDK window (asked for by a product with --install-ui=1): its question
// and its agreement ticked look as on Linux; "取消" ends the run with the
// same code on both builds.
TEST(WineWindow, SdkWindowLooksAsOnLinuxAndCancelEndsIt) {
  XServer x;
  ASSERT_TRUE(x.ok());
  WineMachine& m = Machine();
  m.Restart();
  struct SdkRun {
    std::string side;
    std::function<std::unique_ptr<BackgroundProgram>()> start;
    std::function<std::string()> log;
  };
  std::map<std::string, std::optional<int>> codes;
  auto person = [&](const SdkRun& r) {
    SCOPED_TRACE(r.side);
    // The pointer rests off the window, not on the button the last side
    // clicked.
    Xdotool({"mousemove", "--sync", "0", "0"});
    auto run = r.start();
    const auto g = WaitForBox(606, 412, 90000);
    ASSERT_TRUE(g) << "no SDK window\n" << r.log();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(WindowShot(*g, Shot(r.side, "sdk_1_question")));
    ClickControl(*g, Card::kSdkStart, "authorize_option");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_TRUE(WindowShot(*g, Shot(r.side, "sdk_2_agreed")));
    ClickControl(*g, Card::kSdkStart, "cancel_btn");
    codes[r.side] = run->Wait(30000);
    EXPECT_TRUE(codes[r.side].has_value()) << r.log();
  };
  {
    InstallScenario lin;
    lin.Serve(InstallScenario::Engine());
    lin.PointAtServer();
    const InstallerHarness& h = lin.harness();
    person({"linux",
            [] {
              return std::make_unique<BackgroundProgram>(
                  std::vector<std::string>{(BinDir() / "VelnoraInstaller.exe").string(), "--disable-self-update=1",
                                           "--install-ui=1"},
                  Streams::kNull);
            },
            [&h] { return h.Log(); }});
  }
  WineScenario w;
  w.Serve(WindowsEngine());
  w.PointAtServer();
  person({"wine",
          [&m] {
            return std::make_unique<BackgroundProgram>(
                std::vector<std::string>{"/usr/bin/wine", m.Host(m.Program("velnora-run-limited.exe")).string(),
                                         m.Program("VelnoraInstaller.exe"), "--disable-self-update=1",
                                         "--install-ui=1"},
                Streams::kNull);
          },
          [&w] { return w.Log(); }});
  EXPECT_EQ(codes["wine"], codes["linux"]);
  for (const char* card : {"sdk_1_question", "sdk_2_agreed"}) ExpectLooksAsOnLinux(card);
}

// Browse on the custom card opens the shell's folder picker over the
// window (wine's "Select Folder" dialog); a folder typed into it and taken
// with Enter becomes the install path, and the install goes there.
TEST(WineWindow, BrowseOpensTheShellFolderPickerOverTheWindow) {
  XServer x;
  ASSERT_TRUE(x.ok());
  WineMachine& m = Machine();
  m.Restart();
  WineScenario w;
  w.Serve(WindowsEngine());
  w.PointAtServer();
  std::error_code ec;
  std::filesystem::remove_all(m.Host("C:\\Games"), ec);
  std::filesystem::create_directories(m.Host("C:\\Games"));
  BackgroundProgram run({"/usr/bin/wine", m.Host(m.Program("velnora-run-limited.exe")).string(),
                         m.Program("VelnoraInstaller.exe"), "--disable-self-update=1"},
                        Streams::kNull);
  const auto g = WaitForWindow(kTitle, 90000);
  ASSERT_TRUE(g) << w.Log();
  ASSERT_TRUE(WaitFor([&] { return w.LogHas("card install_start_card, element install_btn"); },
                      std::chrono::seconds(30)));
  ClickControl(*g, Card::kStart, "authorize_option");
  ClickControl(*g, Card::kStart, "expand_label");
  ASSERT_TRUE(WaitFor([&] { return WaitForBox(664, 580, 0).has_value(); }, std::chrono::seconds(10)));
  ClickControl(*g, Card::kCustom, "browse_btn");
  const auto picker = WaitForWindow("Select Folder", 30000);
  ASSERT_TRUE(picker) << w.Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_TRUE(Screenshot(Shot("wine", "folder_picker")));
  // While it is open the cards take no click.
  ClickControl(*g, Card::kCustom, "start_menu_option");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(w.LogHas(ClickLine("custom_install_card", "start_menu_option"))) << w.Log();
  // The name field sits at the foot of the dialog, left of its buttons.
  ClickAt(picker->x + picker->width / 2 + 130, picker->y + picker->height - 42);
  Xdotool({"type", "--delay", "20", "C:\\Games"});
  EXPECT_TRUE(Screenshot(Shot("wine", "folder_picker_typed")));
  Xdotool({"key", "Return"});
  ASSERT_TRUE(WaitFor([] { return !WaitForWindow("Select Folder", 200); }, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(Screenshot(Shot("wine", "folder_picked")));
  ClickControl(*g, Card::kCustom, "start_menu_option");
  EXPECT_TRUE(WaitFor([&] { return w.LogHas(ClickLine("custom_install_card", "start_menu_option")); },
                      std::chrono::seconds(10)))
      << "the cards take input again";
  ClickControl(*g, Card::kCustom, "install_btn");
  EXPECT_EQ(run.Wait(240000), std::optional<int>(0)) << w.Log();
  EXPECT_TRUE(std::filesystem::exists(m.Host("C:\\Games\\Velnora\\Application"))) << w.Log();
  std::filesystem::remove_all(m.Host("C:\\Games"), ec);
}

// Two more drives for one case. D: is a folder of the prefix that wine
// reports as a network drive (its drive table in HKLM\Software\Wine\Drives).
// E: is a fixed drive on a folder of /dev/shm: wine answers no trim or
// seek-penalty query and puts every drive mapped to a folder on one disk,
// which the installer's probe counts as solid-state, and a solid-state
// drive is recommended only with more than 20 GiB free; the tmpfs may have
// that room where the host's own file system (C:) does not. So C: or E: is
// the recommended solid-state drive and D:, not a fixed disk, is not one.
class AdviceDrives {
 public:
  explicit AdviceDrives(const WineMachine& m)
      : m_(m), d_(m.prefix() / "drive_d"),
        e_(fs::path("/dev/shm") / ("velnora-wine-window-" + std::to_string(std::hash<std::string>{}(m.prefix())))) {
    std::error_code ec;
    for (const fs::path& f : {d_, e_}) fs::remove_all(f, ec);
    fs::create_directories(d_ / "Games");
    fs::create_directories(e_);
    bool linked = true;
    for (const auto& [letter, target] : {std::pair{"d:", d_}, std::pair{"e:", e_}}) {
      fs::remove(Link(letter), ec);
      fs::create_directory_symlink(target, Link(letter), ec);
      linked = linked && !ec;
    }
    ok_ = linked &&
          m_.Run({"reg", "add", "HKLM\\Software\\Wine\\Drives", "/v", "d:", "/d", "network", "/f"}).exit_code == 0;
  }
  ~AdviceDrives() {
    m_.Run({"reg", "delete", "HKLM\\Software\\Wine\\Drives", "/v", "d:", "/f"});
    std::error_code ec;
    for (const char* letter : {"d:", "e:"}) fs::remove(Link(letter), ec);
    for (const fs::path& f : {d_, e_}) fs::remove_all(f, ec);
    m_.Restart();
  }
  bool ok() const { return ok_; }
  const fs::path& D() const { return d_; }

 private:
  fs::path Link(const char* letter) const { return m_.prefix() / "dosdevices" / letter; }
  const WineMachine& m_;
  fs::path d_, e_;
  bool ok_ = false;
};

// A folder picked on a drive that is not the machine's solid-state one
// brings the hard-disk advice box over the custom card; "确定" closes it and
// the install goes to the picked folder. The Linux build shows the same box
// with the same words (this host's disk is rotational, so its installer
// recommends no drive; the box tool shows it through the same box code),
// and the two are compared.
TEST(WineWindow, AFolderOffTheSolidStateDriveBringsTheHardDiskAdviceAsOnLinux) {
  XServer x;
  ASSERT_TRUE(x.ok());
  WineMachine& m = Machine();
  // A solid-state drive is recommended only with more than 20 GiB free: E:
  // (the tmpfs) or C: (the host's file system), whichever has more room.
  constexpr uintmax_t kRoom = uintmax_t{20} << 30;
  std::error_code room_ec;
  if (fs::space("/dev/shm", room_ec).available <= kRoom && fs::space(m.prefix(), room_ec).available <= kRoom) {
    GTEST_SKIP() << "neither /dev/shm nor the wine prefix's file system has more than 20 GiB free, so no drive "
                    "of the machine would be the recommended solid-state one";
  }
  AdviceDrives drives(m);
  ASSERT_TRUE(drives.ok());
  m.Restart();
  WineScenario w;
  w.Serve(WindowsEngine());
  w.PointAtServer();

  BackgroundProgram run({"/usr/bin/wine", m.Host(m.Program("velnora-run-limited.exe")).string(),
                         m.Program("VelnoraInstaller.exe"), "--disable-self-update=1"},
                        Streams::kNull);
  const auto g = WaitForWindow(kTitle, 90000);
  ASSERT_TRUE(g) << w.Log();
  ASSERT_TRUE(WaitFor([&] { return w.LogHas("card install_start_card, element install_btn"); },
                      std::chrono::seconds(30)));
  // The probe's verdict: C: and E: the solid-state letters, D: not among
  // them; the recommended one is whichever has more room.
  const std::string log = w.Log();
  const size_t verdict = log.find("ssd drive: ");
  ASSERT_NE(verdict, std::string::npos) << log;
  const char recommended = log[verdict + std::strlen("ssd drive: ")];
  ASSERT_TRUE(recommended == 'C' || recommended == 'E') << log;
  EXPECT_TRUE(w.LogHas("ssd letters: CE,")) << log;
  const auto advice = wrapper::DecideBrowse("D:\\Games", recommended, "CE").advice;
  ASSERT_TRUE(advice);
  ClickControl(*g, Card::kStart, "authorize_option");
  ClickControl(*g, Card::kStart, "expand_label");
  ASSERT_TRUE(WaitFor([&] { return WaitForBox(664, 580, 0).has_value(); }, std::chrono::seconds(10)));
  ClickControl(*g, Card::kCustom, "browse_btn");
  const auto picker = WaitForWindow("Select Folder", 30000);
  ASSERT_TRUE(picker) << w.Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  // The name field at the foot of the dialog takes the folder's path.
  ClickAt(picker->x + picker->width / 2 + 130, picker->y + picker->height - 42);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Xdotool({"type", "--delay", "20", "D:\\Games"});
  EXPECT_TRUE(Screenshot(Shot("wine", "hard_disk_picker_typed")));
  Xdotool({"key", "Return"});
  const bool closed = WaitFor([] { return !WaitForWindow("Select Folder", 200); }, std::chrono::seconds(10));
  if (!closed) Screenshot(Shot("wine", "hard_disk_picker_left_open"));
  ASSERT_TRUE(closed) << w.Log();

  const auto box = WaitForBox(kBoxWidth, kBoxHeight);
  if (!box) Screenshot(Shot("wine", "no_hard_disk_advice"));
  ASSERT_TRUE(box) << w.Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_TRUE(WindowShot(*box, Shot("wine", "box_hard_disk_advice")));
  // While the box is up the card behind takes no click.
  ClickControl(*g, Card::kCustom, "start_menu_option");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(w.LogHas(ClickLine("custom_install_card", "start_menu_option"))) << w.Log();
  ClickControl(*box, Card::kMessageBoxOneButton, "confirm_btn");
  EXPECT_TRUE(BoxGone(kBoxWidth, kBoxHeight));

  // The advice changes nothing: the install goes to the picked folder.
  ClickControl(*g, Card::kCustom, "start_menu_option");
  EXPECT_TRUE(WaitFor([&] { return w.LogHas(ClickLine("custom_install_card", "start_menu_option")); },
                      std::chrono::seconds(10)))
      << "the card takes input again";
  ClickControl(*g, Card::kCustom, "install_btn");
  EXPECT_EQ(run.Wait(240000), std::optional<int>(0)) << w.Log();
  EXPECT_TRUE(fs::exists(drives.D() / "Games" / "Velnora" / "Application")) << w.Log();

  // The Linux rendering of the box, answered by its button. It comes last:
  // shown first on the same X server, it left wine's folder dialog without
  // the keyboard (the typed path never reached its name field).
  {
    // The feedback group the devserver hands the installer.
    BackgroundProgram tool({(BinDir() / "velnora-box").string(), "message", "安装建议", *advice, "确定", "",
                            "--group", std::to_string(DevserverConfig{}.feedback_number)});
    const auto b = WaitForBox(kBoxWidth, kBoxHeight);
    ASSERT_TRUE(b) << tool.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_TRUE(WindowShot(*b, Shot("linux", "box_hard_disk_advice")));
    ClickControl(*b, Card::kMessageBoxOneButton, "confirm_btn");
    EXPECT_EQ(tool.Wait(10000), std::optional<int>(0));
    EXPECT_NE(tool.output().find("result 1\n"), std::string::npos) << tool.output();
  }

  ExpectLooksAsOnLinux("box_hard_disk_advice");
}

// One build as a person meets it in the error and app cases: how it is
// started (with extra arguments), and its log.
struct SideRun {
  std::string side;  // "linux" or "wine"
  std::function<std::unique_ptr<BackgroundProgram>(const std::vector<std::string>&)> start;
  std::function<bool(const std::string&)> log_has;
  std::function<std::string()> log;
};

SideRun LinuxSide(const InstallerHarness& h) {
  return {"linux",
          [](const std::vector<std::string>& extra) {
            std::vector<std::string> args = {(BinDir() / "VelnoraInstaller.exe").string(), "--disable-self-update=1"};
            args.insert(args.end(), extra.begin(), extra.end());
            return std::make_unique<BackgroundProgram>(args, Streams::kNull);
          },
          [&h](const std::string& text) { return h.LogHas(text); }, [&h] { return h.Log(); }};
}

SideRun WineSide(WineMachine& m, const WineScenario& w) {
  return {"wine",
          [&m](const std::vector<std::string>& extra) {
            std::vector<std::string> args = {"/usr/bin/wine", m.Host(m.Program("velnora-run-limited.exe")).string(),
                                             m.Program("VelnoraInstaller.exe"), "--disable-self-update=1"};
            args.insert(args.end(), extra.begin(), extra.end());
            return std::make_unique<BackgroundProgram>(args, Streams::kNull);
          },
          [&w](const std::string& text) { return w.LogHas(text); }, [&w] { return w.Log(); }};
}

// The main window of a started run, its start card drawn.
std::optional<WindowGeometry> StartCard(const SideRun& r, const std::string& title = kTitle) {
  const auto g = WaitForBox(664, 480, 90000, title);
  if (!g) return std::nullopt;
  if (!WaitFor([&] { return r.log_has("card install_start_card, element install_btn"); }, std::chrono::seconds(30)))
    return std::nullopt;
  return g;
}

// Pixels of a window screenshot inside a control's rectangle that pass a test.
int CountPixels(const fs::path& shot, Card card, const std::string& control,
                const std::function<bool(uint32_t)>& pass) {
  const ShotPixels pixels(shot);
  EXPECT_TRUE(pixels.ok()) << shot;
  if (!pixels.ok()) return 0;
  const ui::RECT r = ControlRect(card, control);
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) n += pass(pixels.At(x, y));
  return n;
}

// An install whose package the server never gives (500 on every request):
// the installing card shows the network text in the error colour, and under
// it the network check's advice; the person leaves through the quit
// question, and the run ends with the download's code on both builds.
TEST(WineWindow, AnInstallErrorShowsItsTextInTheErrorColourAsOnLinux) {
  XServer x;
  ASSERT_TRUE(x.ok());
  WineMachine& m = Machine();
  m.Restart();
  auto failing = [](std::vector<Served> engine) {
    engine[0].file = "velnora.7z?fail_nth=1&fail_times=100000";
    return engine;
  };
  std::map<std::string, std::optional<int>> codes;
  auto person = [&](const SideRun& r) {
    SCOPED_TRACE(r.side);
    Xdotool({"mousemove", "--sync", "0", "0"});
    auto run = r.start({});
    const auto g = StartCard(r);
    ASSERT_TRUE(g) << "no installer window\n" << r.log();
    ClickControl(*g, Card::kStart, "authorize_option");
    ASSERT_TRUE(WaitFor([&] { return r.log_has(ClickLine("install_start_card", "authorize_option")); },
                        std::chrono::seconds(30)))
        << r.log();
    ClickControl(*g, Card::kStart, "install_btn");
    ASSERT_TRUE(WaitFor([&] { return r.log_has("report installer error"); }, std::chrono::seconds(120))) << r.log();
    // The pointer leaves the card so that no button shows its hover look.
    Xdotool({"mousemove", "--sync", "0", "0"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const fs::path shot = Shot(r.side, "error_card");
    ASSERT_TRUE(WindowShot(*g, shot));
    // The network text, drawn in the error colour.
    EXPECT_GT(CountPixels(shot, Card::kInstalling, "installing_precent_label",
                          [](uint32_t p) { return p == 0xFF0055u; }),
              20);
    EXPECT_TRUE(r.log_has("网络下载失败，请检查网络后重新安装") || r.log_has("error_code 2")) << r.log();
    // The advice for the server's 500 where the brand line was: the small
    // font's strokes are blended, so count where red clearly leads.
    EXPECT_TRUE(r.log_has("network doctor: http_500")) << r.log();
    EXPECT_GT(CountPixels(shot, Card::kInstalling, "installing_brand_hint",
                          [](uint32_t p) { return int((p >> 16) & 0xFF) - int((p >> 8) & 0xFF) > 100; }),
              20);
    ClickControl(*g, Card::kInstalling, "close_btn");
    const auto quit = WaitForBox(kBoxWidth, kBoxHeight);
    ASSERT_TRUE(quit) << r.log();
    ClickControl(*quit, Card::kMessageBox, "confirm_btn");
    codes[r.side] = run->Wait(30000);
    EXPECT_EQ(codes[r.side], std::optional<int>(2)) << r.log();
  };
  {
    InstallScenario lin;
    lin.Serve(failing(InstallScenario::Engine()));
    lin.PointAtServer();
    person(LinuxSide(lin.harness()));
  }
  WineScenario w;
  w.Serve(failing(WindowsEngine()));
  w.PointAtServer();
  person(WineSide(m, w));
  EXPECT_EQ(codes["wine"], codes["linux"]);
  ExpectLooksAsOnLinux("error_card");
}

// An install for an app: after the engine the store is started with the
// app's id, and the installing card follows the store's messages (sent here
// with velnora-ipc on the channel the installer listens on) until the last
// one ends the run. The cards of the first case are compared with Linux.
TEST(WineWindow, AnAppInstallFollowsTheStoreMessagesAsOnLinux) {
  XServer x;
  ASSERT_TRUE(x.ok());
  WineMachine& m = Machine();
  m.Restart();
  const struct {
    std::string last_state;
    std::string log_line;
  } cases[] = {
      {"app_install_complete", "store state app_install_complete"},
      {"app_download_error", "store state app_download_error"},
  };
  using Json = nlohmann::json;
  // The demo store stays up while the test plays its messages.
  ScopedEnv store_lifetime("VELNORA_DEMO_STORE_LIFETIME_MS", "60000");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_state);
    const bool shots = &c == &cases[0];
    auto person = [&](const SideRun& r, const std::function<std::vector<Json>()>& store_starts,
                      const std::function<ProgramResult(const Json&)>& send) {
      SCOPED_TRACE(r.side);
      Xdotool({"mousemove", "--sync", "0", "0"});
      auto run = r.start({R"(--from-source={"app_id":"com.example.game","install_priority":1,"display_name":"Game"})"});
      // The window carries the app's name.
      const auto g = StartCard(r, "Game");
      ASSERT_TRUE(g) << "no installer window\n" << r.log();
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      if (shots) {
        EXPECT_TRUE(WindowShot(*g, Shot(r.side, "app_1_start_card")));
      }
      ClickControl(*g, Card::kStart, "authorize_option");
      ASSERT_TRUE(WaitFor([&] { return r.log_has(ClickLine("install_start_card", "authorize_option")); },
                          std::chrono::seconds(30)))
          << r.log();
      ClickControl(*g, Card::kStart, "install_btn");
      Xdotool({"mousemove", "--sync", "0", "0"});
      // The engine is in place when the store is asked to install the app.
      ASSERT_TRUE(WaitFor([&] { return !store_starts().empty(); }, std::chrono::seconds(120))) << r.log();
      const std::vector<std::string> argv = store_starts()[0]["argv"];
      ASSERT_GE(argv.size(), 5u);
      EXPECT_NE(argv[4].find("com.example.game"), std::string::npos) << argv[4];
      const auto message = [&](const Json& data) {
        const ProgramResult sent = send(data);
        EXPECT_EQ(sent.exit_code, 0) << sent.err;
      };
      message({{"state", "app_downloading"}, {"progress", "0.5"}, {"is_installing_engine", false}});
      ASSERT_TRUE(WaitFor([&] { return r.log_has("store state app_downloading: 59.00% 正在下载Game，请稍后..."); },
                          std::chrono::seconds(10)))
          << r.log();
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      if (shots) {
        EXPECT_TRUE(WindowShot(*g, Shot(r.side, "app_2_downloading")));
      }
      message({{"state", "app_downloading"}, {"progress", "x"}, {"is_installing_engine", false}});
      message({{"state", "app_installing"}, {"progress", ""}, {"is_installing_engine", true}});
      ASSERT_TRUE(WaitFor([&] { return r.log_has("store state app_installing: 正在安装虚拟化组件，请稍后..."); },
                          std::chrono::seconds(10)))
          << r.log();
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      if (shots) {
        EXPECT_TRUE(WindowShot(*g, Shot(r.side, "app_3_installing")));
      }
      EXPECT_TRUE(r.log_has("Json parse error, please check InstallerAppInstallState")) << r.log();
      EXPECT_FALSE(run->Wait(300).has_value());
      message({{"state", c.last_state}, {"progress", ""}, {"is_installing_engine", false}});
      EXPECT_EQ(run->Wait(30000), std::optional<int>(0)) << r.log();
      EXPECT_TRUE(r.log_has(c.log_line)) << r.log();
    };
    {
      InstallScenario lin;
      lin.Serve(InstallScenario::Engine());
      lin.PointAtServer();
      person(LinuxSide(lin.harness()), [&lin] { return lin.StoreStarts(); },
             [](const Json& data) {
               return RunProgram({(BinDir() / "velnora-ipc").string(), "send", "10008", "50001", data.dump(),
                                  "--global"},
                                 {}, 30);
             });
    }
    WineScenario w;
    w.Serve(WindowsEngine());
    w.PointAtServer();
    // The unelevated installer listens on its session's Local channel.
    person(
        WineSide(m, w),
        [&w] {
          std::vector<Json> out;
          for (const Json& e : w.DemoEvents())
            if (e.value("image", "") == "VelnoraStore.exe" && e.value("event", "") == "start") out.push_back(e);
          return out;
        },
        [&m](const Json& data) {
          return m.Run({m.Program("velnora-ipc.exe"), "send", "10008", "50001", data.dump(), "--local"});
        });
  }
  for (const char* card : {"app_1_start_card", "app_2_downloading", "app_3_installing"}) ExpectLooksAsOnLinux(card);
}

// The visible windows of the screen: id -> geometry.
std::map<std::string, WindowGeometry> VisibleWindows() {
  std::map<std::string, WindowGeometry> out;
  std::istringstream ids(Xdotool({"search", "--onlyvisible", "--name", ""}).out);
  for (std::string id; ids >> id;) out[id] = GeometryOf(id);
  return out;
}

// A layout of the skin drawn offscreen by the Linux build at that scale, the
// window's own size.
bool LinuxRendering(const std::string& layout, double scale, const fs::path& file) {
  ControlRect(Card::kStart, "close_btn");  // the skin is loaded
  ui::CPaintManagerUI pm;
  if (!pm.LoadLayout(layout)) return false;
  pm.SetClientSize(pm.window().size);
  fs::create_directories(file.parent_path());
  return ui::RenderToPng(pm, file.string(), scale);
}

// The centre of a control of a layout at its own size, in layout units.
std::pair<int, int> LayoutCentre(const std::string& layout, const std::string& name) {
  ControlRect(Card::kStart, "close_btn");
  ui::CPaintManagerUI pm;
  EXPECT_TRUE(pm.LoadLayout(layout));
  pm.SetClientSize(pm.window().size);
  pm.TakeDirty();
  const ui::RECT r = pm.FindControl(name)->GetPos();
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// A window told that its monitor's DPI changed (as when it is dragged onto
// another monitor) takes the new scale: it moves to the top-left corner the
// system suggests, its client area is the layout's size times the new scale,
// it is drawn again sharp at that scale (compared with the Linux rendering at
// the same scale), and a click lands on the control under it at the new
// scale.
TEST(WineWindow, ADpiChangeRescalesTheWindowAndItsDrawingAndInput) {
  XServer x;
  ASSERT_TRUE(x.ok());
  WineMachine& m = Machine();
  m.Restart();
  const std::string probe = m.Put(WindowsBinDir() / "velnora-window-dpi-probe.exe", "velnora-window-dpi-probe.exe");
  struct Case {
    const char* name;
    const char* layout;
    unsigned dpi;
    double scale;
    const char* before;
    const char* after;
  } cases[] = {
      {"main_144", "velnor_install_ui.xml", 144, 1.5, "664x480", "996x720"},
      {"main_120", "velnor_install_ui.xml", 120, 1.25, "664x480", "830x600"},
      {"messagebox_192", "velnor_install_messagebox.xml", 192, 2.0, "464x220", "928x440"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string card = std::string("dpi_changed_") + c.name;
    ASSERT_TRUE(LinuxRendering(c.layout, c.scale, Shot("linux", card)));
    BackgroundProgram run({"/usr/bin/wine", m.Host(probe).string(), c.layout, std::to_string(c.dpi)});
    ASSERT_TRUE(run.WaitForLine(std::string("shown ") + c.before, 90000)) << run.output();
    const auto changed = run.WaitForLine("dpi " + std::to_string(c.dpi) + " at ", 10000);
    ASSERT_TRUE(changed) << run.output();
    EXPECT_NE(changed->find(std::string(" client ") + c.after), std::string::npos) << *changed;
    int left = 0, top = 0;
    ASSERT_EQ(std::sscanf(changed->c_str(), "dpi %*u at %d,%d", &left, &top), 2) << *changed;
    std::optional<WindowGeometry> g;
    ASSERT_TRUE(WaitFor([&] {
      g = WaitForWindow("velnora-dpi-probe", 1000);
      return g && std::to_string(g->width) + "x" + std::to_string(g->height) == c.after;
    }, std::chrono::seconds(10))) << (g ? std::to_string(g->width) + "x" + std::to_string(g->height) : "no window");
    EXPECT_EQ(g->x, left);
    EXPECT_EQ(g->y, top);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_TRUE(WindowShot(*g, Shot("wine", card)));
    ExpectLooksAsOnLinux(card);
    const auto close = LayoutCentre(c.layout, "close_btn");
    ClickAt(g->x + static_cast<int>(close.first * c.scale), g->y + static_cast<int>(close.second * c.scale));
    EXPECT_TRUE(run.WaitForLine("click close_btn", 10000)) << run.output();
    EXPECT_EQ(run.Wait(30000), std::optional<int>(0)) << run.output();
  }
}

// The screen's DPI of the session (HKCU\Control Panel\Desktop, LogPixels)
// for the life of the object; 96 again after.
class ScopedLogPixels {
 public:
  ScopedLogPixels(const WineMachine& m, unsigned dpi) : m_(m) { Set(dpi); }
  ~ScopedLogPixels() { Set(96); }

 private:
  void Set(unsigned dpi) {
    char line[64];
    std::snprintf(line, sizeof line, "\"LogPixels\"=dword:%08x\r\n", dpi);
    EXPECT_TRUE(m_.Import(std::string("[HKEY_CURRENT_USER\\Control Panel\\Desktop]\r\n") + line));
    m_.Restart();  // every program of the machine reads it anew
  }
  const WineMachine& m_;
};

// A session whose screen is at 144 DPI: the installer's window opens at 1.5
// times the layout's size, drawn sharp at that scale (compared with the Linux
// build at scale 1.5), and takes clicks at that scale.
TEST(WineWindow, AScreenAt144DpiShowsTheWindowAtOneAndAHalfTimesAsOnLinux) {
  XServer x;
  ASSERT_TRUE(x.ok());
  WineMachine& m = Machine();
  const std::string card = "start_card_144dpi";
  {
    InstallScenario lin;
    lin.Serve(InstallScenario::Engine());
    lin.PointAtServer();
    const test::ScopedEnv scale("VELNORA_UI_SCALE", "1.5");
    const test::ScopedEnv report("VELNORA_UI_REPORT_FIRST_FRAME", "1");
    BackgroundProgram run({(BinDir() / "VelnoraInstaller.exe").string(), "--disable-self-update=1"});
    ASSERT_TRUE(run.WaitForLine("first-frame", 30000)) << run.output();
    const auto g = WaitForWindowClass("velnora_install");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width, 996);
    EXPECT_EQ(g->height, 720);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(WindowShot(*g, Shot("linux", card)));
    run.Stop(10000);
  }
  ScopedLogPixels dpi(m, 144);
  WineScenario w;
  w.Serve(WindowsEngine());
  w.PointAtServer();
  BackgroundProgram run({"/usr/bin/wine", m.Host(m.Program("velnora-run-limited.exe")).string(),
                         m.Program("VelnoraInstaller.exe"), "--disable-self-update=1"},
                        Streams::kNull);
  const auto g = WaitForBox(996, 720, 90000);
  ASSERT_TRUE(g) << "no installer window of 996x720 under wine\n" << w.Log();
  ASSERT_TRUE(WaitFor([&] { return w.LogHas("card install_start_card, element install_btn"); },
                      std::chrono::seconds(30)));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(WindowShot(*g, Shot("wine", card)));
  ExpectLooksAsOnLinux(card);
  const ui::RECT r = ControlRect(Card::kStart, "authorize_option");
  ClickAt(g->x + (r.left + r.right) * 3 / 4, g->y + (r.top + r.bottom) * 3 / 4);
  EXPECT_TRUE(WaitFor([&] { return w.LogHas(ClickLine("install_start_card", "authorize_option")); },
                      std::chrono::seconds(10)))
      << w.Log();
}

// The install tip of a silent run: wine has no notification runtime; the
// installer's icon in the notification area (wine's own tray window on a
// desktop without one) carries the tip as a balloon.
TEST(WineWindow, InstallTipIsANotificationAreaBalloon) {
  XServer x;
  ASSERT_TRUE(x.ok());
  WineMachine& m = Machine();
  // wine's own runtime, without notification classes.
  StandInToastRuntime::Remove(m);
  m.Restart();
  WineScenario w;
  auto engine = WindowsEngine();
  engine[0].file = "velnora.7z?rate=20000";
  w.Serve(engine);
  w.PointAtServer();
  const auto before = VisibleWindows();
  BackgroundProgram run({"/usr/bin/wine", m.Host(m.Program("velnora-run-limited.exe")).string(),
                         m.Program("VelnoraInstaller.exe"), "--mode=2", "--disable-self-update=1",
                         "--show-install-tips=1"},
                        Streams::kNull);
  const auto tray = WaitForWindow("Wine System Tray", 60000);
  ASSERT_TRUE(tray) << w.Log();
  // The balloon: a new window beside the tray, wider than the tray's icon.
  std::optional<WindowGeometry> balloon;
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& [id, g] : VisibleWindows())
      if (!before.count(id) && id != tray->id && g.width > 100 && g.y >= tray->y) balloon = g;
    return balloon.has_value();
  }, std::chrono::seconds(20))) << w.Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(Screenshot(Shot("wine", "install_tip")));
  EXPECT_EQ(run.Wait(240000), std::optional<int>(0)) << w.Log();
  EXPECT_FALSE(w.LogHas("WinToast::initialize fail")) << w.Log();
  EXPECT_FALSE(w.LogHas("showToast fail")) << w.Log();
  EXPECT_TRUE(w.LogHas("toast: no notification runtime (no Windows.UI.Notifications.ToastNotificationManager"))
      << w.Log();
  EXPECT_TRUE(w.LogHas("toast shown as a notification-area balloon")) << w.Log();
}

// Where the notification runtime has the classes (here the tests' stand-in,
// activated by wine's own combase from the classes registered in the
// machine's registry), the install tip goes through it: the sender's id
// registered for the user, the generic toast document with both lines,
// the long duration and the default sound, shown by a notifier of that id.
// A runtime that refuses the toast (Show fails, or the user turned this
// sender's toasts off) leaves the balloon.
TEST(WineWindow, InstallTipGoesThroughTheNotificationRuntimeWhereItIs) {
  const std::string app_id = "MorvaneQovira安装器";
  const std::string document =
      "<toast duration=\"long\"><visual><binding template=\"ToastGeneric\">"
      "<text>MorvaneQovira开始下载</text><text>MorvaneQovira将为您在电脑上启动手机软件，请稍候</text>"
      "</binding></visual><audio src=\"ms-winsoundevent:Notification.Default\"/></toast>";
  const std::vector<std::string> shown = {
      "activate Windows.UI.Notifications.ToastNotificationManager",
      "activate Windows.Data.Xml.Dom.XmlDocument",
      "load-xml " + document,
      "activate Windows.UI.Notifications.ToastNotification",
      "create-toast " + document,
      "activate Windows.UI.Notifications.ToastNotificationManager",
      "notifier " + app_id,
      "setting",
  };
  // (An elevated install cannot reach the toast here: wine keeps no owner
  // on the folders, so it refuses them first. Where an elevated run
  // registers the id is tested in toast_test.)
  const struct {
    std::string mode;
    std::string last_call;  // after the calls above
    std::string log;
    bool balloon;
  } cases[] = {
      {"", "show " + app_id + " " + document, "toast shown through the notification runtime", false},
      {"refuse-show", "show-refused " + app_id,
       "the notification runtime refused the toast (Show failed (0x80070490))", true},
      {"setting-off", "",
       "the notification runtime refused the toast (toasts of this sender are turned off (setting 2))", true},
  };
  XServer x;
  ASSERT_TRUE(x.ok());
  WineMachine& m = Machine();
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + (c.mode.empty() ? std::string("accepting") : c.mode));
    m.Restart();
    WineScenario w;
    StandInToastRuntime runtime(m, c.mode);
    ASSERT_TRUE(runtime.registered());
    w.Serve(WindowsEngine());
    w.PointAtServer();
    const ProgramResult run = m.RunLimited("VelnoraInstaller.exe", {"--mode=2", "--disable-self-update=1",
                                                                    "--show-install-tips=1"}, 240);
    EXPECT_EQ(run.exit_code, 0) << w.Log();
    std::vector<std::string> expected = shown;
    if (!c.last_call.empty()) expected.push_back(c.last_call);
    EXPECT_EQ(runtime.Calls(), expected) << w.Log();
    EXPECT_TRUE(w.LogHas(c.log)) << w.Log();
    EXPECT_EQ(w.LogHas("toast shown as a notification-area balloon"), c.balloon) << w.Log();
    EXPECT_FALSE(w.LogHas("WinToast::initialize fail")) << w.Log();
    EXPECT_FALSE(w.LogHas("showToast fail")) << w.Log();
    // The sender's id, known to the shell for the user who ran it; nothing
    // written for the machine.
    const auto registered = [&](const std::string& under) {
      for (const auto& [key, values] : m.Query(under))
        if (key.find("MorvaneQovira") != std::string::npos && values.count("DisplayName") &&
            values.at("DisplayName").rfind("MorvaneQovira", 0) == 0)
          return true;
      return false;
    };
    EXPECT_TRUE(registered(StandInToastRuntime::kUserAppIdKey));
    EXPECT_FALSE(registered(StandInToastRuntime::kMachineAppIdKey));
  }
}

}  // namespace
}  // namespace test
