// The boxes and the toolkit's window in a real X server: clicked with the
// pointer at a button's centre and answered with keys, as a person does;
// screenshots of each case are kept under the build's test-output folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/resource.h"
#include "tests/support/files.h"
#include "tests/support/temp_prefix.h"
#include "tests/support/x_session.h"
#include "ui/backend/desktop.h"
#include "ui/paint_manager.h"
#include "ui/window/window.h"

namespace {

namespace fs = std::filesystem;

using test::ReadFile;

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto zip = platform::FindModuleResource("ZIPRES", 102);
    ASSERT_TRUE(ui::CPaintManagerUI::SetResourceZip(zip.data(), zip.size()));
  }

  void SetUp() override {
    ASSERT_TRUE(x_.ok()) << "Xvfb did not start";
    // A stand-in for the desktop's URL opener that records what it is given.
    const fs::path bin = prefix_.dir() / "bin";
    fs::create_directories(bin);
    opened_ = prefix_.dir() / "opened.txt";
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << opened_.string() << "'\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
    // Windows say "first-frame" once they are on the screen.
    setenv("VELNORA_UI_REPORT_FIRST_FRAME", "1", 1);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("VELNORA_UI_REPORT_FIRST_FRAME");
  }

  // Waits until the program's window is drawn, then finds it on the screen.
  static std::optional<test::WindowGeometry> Shown(test::BackgroundProgram& program, const std::string& title) {
    if (!program.WaitForLine("first-frame", 20000)) return std::nullopt;
    return test::WaitForWindow(title);
  }

  // The centre of a control of a layout (after the changes a box makes),
  // in layout units.
  static std::pair<int, int> Centre(const char* layout, const char* name, bool single_button = false) {
    ui::CPaintManagerUI pm;
    EXPECT_TRUE(pm.LoadLayout(layout));
    if (single_button) {
      pm.FindControl("cancel_btn")->SetVisible(false);
      pm.FindControl("confirm_btn")->SetPadding({130, 0, 0, 0});
    }
    pm.TakeDirty();
    const ui::RECT r = pm.FindControl(name)->GetPos();
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }

  void Click(const test::WindowGeometry& w, std::pair<int, int> at) { test::ClickAt(w.x + at.first, w.y + at.second); }

  std::string Log() const {
    for (const auto& e : fs::recursive_directory_iterator(prefix_.dir()))
      if (e.path().filename() == "velnora_box.log") return ReadFile(e.path());
    return {};
  }

  static fs::path Shot(const std::string& name) { return test::ScreenshotDir() / (name + ".png"); }

  test::TempPrefix prefix_;
  test::XServer x_;
  fs::path opened_;
  std::string old_path_;
};

TEST_F(WindowTest, MessageBoxAnswersByTheClickedButton) {
  struct Case {
    const char* name;
    const char* cancel_text;
    const char* click;
    int result;
  } cases[] = {
      {"confirm", "取消", "confirm_btn", 1},
      {"cancel", "取消", "cancel_btn", -1},
      {"close", "取消", "close_btn", 0},
      {"single_confirm", "", "confirm_btn", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::BackgroundProgram box({"velnora-box", "message", "退出安装", "确定要退出安装MorvaneQovira程序吗？", "退出",
                                 c.cancel_text});
    const auto w = Shown(box, "MorvaneQovira");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->width, 464);
    EXPECT_EQ(w->height, 220);
    EXPECT_NE(test::WindowProperty(*w, "_NET_WM_ICON").find("Icon (64 x 64)"), std::string::npos);
    test::Screenshot(Shot(std::string("messagebox_") + c.name));
    Click(*w, Centre("velnor_install_messagebox.xml", c.click, *c.cancel_text == '\0'));
    EXPECT_EQ(box.Wait(), 0);
    EXPECT_NE(box.output().find("result " + std::to_string(c.result) + "\n"), std::string::npos) << box.output();
  }
}

TEST_F(WindowTest, FeedbackLinkOpensTheGroupAndLeavesTheBoxOpen) {
  test::BackgroundProgram box({"velnora-box", "message", "下载提示", "检测到有另一安装进程运行中。", "确认", ""});
  const auto w = Shown(box, "MorvaneQovira");
  ASSERT_TRUE(w);
  Click(*w, Centre("velnor_install_messagebox.xml", "feedback_label"));
  // The box is still there to be answered.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(box.Wait(200).has_value());
  test::Screenshot(Shot("messagebox_after_feedback_link"));
  Click(*w, Centre("velnor_install_messagebox.xml", "confirm_btn", true));
  EXPECT_EQ(box.Wait(), 0);
  EXPECT_NE(box.output().find("result 1\n"), std::string::npos) << box.output();
  EXPECT_NE(ReadFile(opened_).find("https://"), std::string::npos);
  EXPECT_NE(Log().find("with diagnosis: true"), std::string::npos) << Log();
}

// A click that comes as soon as the box is on the screen counts, whenever
// it falls against the box getting the keyboard focus: the pointer moves to
// the feedback icon and presses at once, at several moments after the first
// frame (the focus arrives about then).
TEST_F(WindowTest, ClickRightAfterTheFirstFrameIsNotLost) {
  const auto icon = Centre("velnor_install_messagebox.xml", "feedback_icon");
  const auto confirm = Centre("velnor_install_messagebox.xml", "confirm_btn", true);
  for (const int after_ms : {0, 100, 180, 200, 220, 260, 350}) {
    SCOPED_TRACE("click " + std::to_string(after_ms) + " ms after the first frame");
    for (const auto& e : fs::recursive_directory_iterator(prefix_.dir()))
      if (e.path().filename() == "velnora_box.log") fs::remove(e.path());
    test::BackgroundProgram box({"velnora-box", "message", "下载提示", "检测到有另一安装进程运行中。", "确认", ""});
    ASSERT_TRUE(box.WaitForLine("first-frame", 20000));
    const auto start = std::chrono::steady_clock::now();
    const auto w = test::WaitForWindow("MorvaneQovira");
    ASSERT_TRUE(w);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(after_ms));
    // One xdotool run: the press follows the move within a millisecond.
    test::Xdotool({"mousemove", "--sync", std::to_string(w->x + icon.first), std::to_string(w->y + icon.second),
                   "click", "1"});
    Click(*w, confirm);
    EXPECT_EQ(box.Wait(), 0);
    EXPECT_NE(box.output().find("result 1\n"), std::string::npos) << box.output();
    // The box handles its input in order: the feedback click came first.
    EXPECT_NE(Log().find("with diagnosis: true"), std::string::npos) << "the feedback click was lost";
  }
}

TEST_F(WindowTest, FeedbackBoxJoinsWithOrWithoutDiagnosis) {
  struct Case {
    const char* name;
    bool untick;
    const char* click;
    int result;
    const char* logged;
  } cases[] = {
      {"join_with_diagnosis", false, "confirm_btn", 1, "with diagnosis: true"},
      {"join_without_diagnosis", true, "confirm_btn", 1, "with diagnosis: false"},
      {"close", false, "close_btn", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(opened_);
    for (const auto& e : fs::recursive_directory_iterator(prefix_.dir()))
      if (e.path().filename() == "velnora_box.log") fs::remove(e.path());
    test::BackgroundProgram box({"velnora-box", "feedback"});
    const auto w = Shown(box, "MorvaneQovira");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->width, 474);
    EXPECT_EQ(w->height, 220);
    if (c.untick) Click(*w, Centre("velnor_install_feedback_box.xml", "diagnosis_option"));
    test::Screenshot(Shot(std::string("feedback_box_") + c.name));
    Click(*w, Centre("velnor_install_feedback_box.xml", c.click));
    EXPECT_EQ(box.Wait(), 0);
    EXPECT_NE(box.output().find("result " + std::to_string(c.result) + "\n"), std::string::npos) << box.output();
    if (c.logged) {
      EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
      EXPECT_TRUE(fs::exists(opened_));
    } else {
      EXPECT_FALSE(fs::exists(opened_));
    }
  }
}

TEST_F(WindowTest, BoxCanBeAnsweredWithTheKeyboard) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    int result;
  } cases[] = {
      // close_btn, feedback_icon, feedback_label, confirm_btn, cancel_btn
      {"tab_to_confirm_enter", {"Tab", "Tab", "Tab", "Tab", "Return"}, 1},
      {"shift_tab_to_cancel_space", {"shift+Tab", "space"}, -1},
      {"escape", {"Escape"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::BackgroundProgram box({"velnora-box", "message", "退出安装", "确定要退出安装吗？", "退出", "取消"});
    const auto w = Shown(box, "MorvaneQovira");
    ASSERT_TRUE(w);
    test::Xdotool({"windowfocus", "--sync", w->id});
    for (size_t i = 0; i < c.keys.size(); ++i) {
      if (i + 1 == c.keys.size()) test::Screenshot(Shot(std::string("keyboard_") + c.name));
      test::Xdotool({"key", "--clearmodifiers", c.keys[i]});
    }
    EXPECT_EQ(box.Wait(), 0);
    EXPECT_NE(box.output().find("result " + std::to_string(c.result) + "\n"), std::string::npos) << box.output();
  }
}

TEST_F(WindowTest, LayoutThatCannotBeLoadedIsToldAndEndsWithCodeOne) {
  test::BackgroundProgram box({"velnora-box", "window", "velnor_missing_ui.xml"});
  const auto w = test::WaitForWindow("Duilib");
  ASSERT_TRUE(w);
  test::Screenshot(Shot("layout_load_failure"));
  test::Xdotool({"windowfocus", "--sync", w->id});
  test::Xdotool({"key", "Return"});
  EXPECT_EQ(box.Wait(), 1);
  EXPECT_NE(Log().find("velnor_missing_ui.xml"), std::string::npos) << Log();
}

// A layout that lacks a control its window names is as broken as one that
// cannot be read.
TEST_F(WindowTest, LayoutWithoutAControlTheWindowNamesIsALoadError) {
  test::BackgroundProgram box({"velnora-box", "window", "velnor_install_messagebox.xml", "--bind", "no_such_btn"});
  const auto w = test::WaitForWindow("Duilib");
  ASSERT_TRUE(w);
  test::Xdotool({"windowfocus", "--sync", w->id});
  test::Xdotool({"key", "Return"});
  EXPECT_EQ(box.Wait(), 1);
  EXPECT_NE(Log().find("no control no_such_btn"), std::string::npos) << Log();
}

TEST_F(WindowTest, NoDisplayEndsWithCodeOneAndSaysWhy) {
  unsetenv("DISPLAY");
  const test::ProgramResult r = test::RunProgram({"velnora-box", "feedback"}, {}, 60);
  setenv("DISPLAY", x_.display().c_str(), 1);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
  EXPECT_NE(Log().find("no display"), std::string::npos) << Log();
}

// What the reports say of the screen: the test's X screen is 1280x800 with
// square pixels; without a display there is nothing to say.
TEST_F(WindowTest, PrimaryScreenMetricsOfTheDisplay) {
  const auto screen = ui::PrimaryScreenMetrics();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->width, 1280);
  EXPECT_EQ(screen->height, 800);
  EXPECT_GT(screen->dpi_x, 0);
  EXPECT_NEAR(screen->dpi_x / screen->dpi_y, 1.0, 0.01);
  unsetenv("DISPLAY");
  EXPECT_FALSE(ui::PrimaryScreenMetrics());
  setenv("DISPLAY", x_.display().c_str(), 1);
}

// Timers tick and notifications posted from a worker thread arrive; while
// nothing changes the window takes no CPU time (no polling loop).
TEST_F(WindowTest, TimersAndPostsArriveAndAnIdleWindowSleeps) {
  test::BackgroundProgram win({"velnora-box", "window", "velnor_install_ui.xml", "--timer", "100", "--post", "3"});
  const auto w = Shown(win, "velnora-box");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->width, 664);
  EXPECT_EQ(w->height, 480);
  for (const char* line : {"posted 1", "posted 2", "posted 3", "timer 7", "timer 7"})
    EXPECT_TRUE(win.WaitForLine(line)) << line << " in " << win.output();
  test::Screenshot(Shot("main_layout_window"));
  Click(*w, Centre("velnor_install_ui.xml", "close_btn"));
  EXPECT_EQ(win.Wait(), 0);

  test::BackgroundProgram idle({"velnora-box", "window", "velnor_install_ui.xml"});
  ASSERT_TRUE(Shown(idle, "velnora-box"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long before = idle.CpuTicks();
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  const long used = idle.CpuTicks() - before;
  EXPECT_LE(used, 2) << "clock ticks used by an idle window over 1.2 s";
}

// A box modal to a window, answered with Esc while the pointer rests on the
// window where it clicked to open the box: the next click at that very point
// (no motion before it) reaches the window, as it does on Windows. Each
// round opens the box by such a click; the last answers "退出". The click is
// given without a move: `xdotool mousemove --sync` to the spot where the
// pointer already rests over a window waits 15 s for a motion (xdotool
// 3.20160805), which made such a click look lost.
TEST_F(WindowTest, AClickWhereThePointerRestsAfterAModalBoxClosedCounts) {
  test::BackgroundProgram win({"velnora-box", "window", "velnor_install_ui.xml", "--timer", "50", "--ask-on-close", "1"});
  const auto w = Shown(win, "velnora-box");
  ASSERT_TRUE(w);
  const auto close = Centre("velnor_install_ui.xml", "close_btn");
  Click(*w, close);
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(win.WaitForLine("click close_btn", 5000)) << "the click was lost\n" << win.output();
    const auto box = test::WaitForWindowClass("velnora_install_messagebox");
    ASSERT_TRUE(box);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (round < 3) {
      test::Xdotool({"windowfocus", "--sync", box->id});
      test::Xdotool({"key", "--clearmodifiers", "Escape"});
      ASSERT_TRUE(win.WaitForLine("asked 0")) << win.output();
      ASSERT_TRUE(test::WaitFor([] {
        return test::Xdotool({"search", "--onlyvisible", "--classname", "^velnora_install_messagebox$"}).out.empty();
      }, std::chrono::seconds(10)));
      // The pointer has not moved since the click that opened the box.
      test::Xdotool({"click", "1"});
    } else {
      Click(*box, Centre("velnor_install_messagebox.xml", "confirm_btn"));
      ASSERT_TRUE(win.WaitForLine("asked 1")) << win.output();
    }
  }
  EXPECT_EQ(win.Wait(), 0);
  EXPECT_NE(win.output().find("result 0\n"), std::string::npos) << win.output();
}

TEST_F(WindowTest, TwiceScaleWindowHasDevicePixels) {
  setenv("VELNORA_UI_SCALE", "2", 1);
  test::BackgroundProgram box({"velnora-box", "message", "安装建议", "该目录位于机械硬盘D盘", "确定", ""});
  unsetenv("VELNORA_UI_SCALE");
  const auto w = Shown(box, "MorvaneQovira");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->width, 928);
  EXPECT_EQ(w->height, 440);
  test::Screenshot(Shot("messagebox_2x"));
  const auto at = Centre("velnor_install_messagebox.xml", "confirm_btn", true);
  Click(*w, {at.first * 2, at.second * 2});
  EXPECT_EQ(box.Wait(), 0);
  EXPECT_NE(box.output().find("result 1\n"), std::string::npos) << box.output();
}

}  // namespace
