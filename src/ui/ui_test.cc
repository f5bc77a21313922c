// The toolkit without a screen: layout pass, painting, input and
// notifications over small layouts whose pictures are files in a temporary
// folder (a name the skin lacks is read as a path).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "ui/backend/offscreen.h"
#include "ui/paint_manager.h"

namespace ui {
namespace {

namespace fs = std::filesystem;

struct Pixel {
  int a, r, g, b;
};

// Splits a 0xAARRGGBB pixel into channels: 0xFF102030 becomes {255, 16, 32, 48}.
Pixel At(const ui::Bitmap& frame, int x, int y) {
  const uint32_t v = frame.At(x, y);
  return {static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF),
          static_cast<int>(v & 0xFF)};
}

// Compares channel by channel, so that small rounding differences in drawing do not fail a test;
// with the default tolerance 247 still matches 255, 246 does not.
bool Near(Pixel p, Pixel q, int tolerance = 8) {
  return std::abs(p.a - q.a) <= tolerance && std::abs(p.r - q.r) <= tolerance &&
         std::abs(p.g - q.g) <= tolerance && std::abs(p.b - q.b) <= tolerance;
}

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep folders apart when several tests run at the same
    // time.
    dir_ = fs::temp_directory_path() / ("velnora-ui-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A solid picture in the temporary folder; returns its path.
  std::string Picture(const std::string& name, uint32_t rgb, int w = 8, int h = 8) {
    Bitmap picture{w, h, {}};
    // The alpha byte is forced to opaque, so callers pass only the colour: 0x00ff00 is stored as
    // 0xFF00FF00.
    picture.pixels.assign(static_cast<size_t>(w * h), 0xFF000000u | rgb);
    const std::string path = (dir_ / name).string();
    WritePng(picture, path);
    return path;
  }

  fs::path dir_;
};

// Eight hex digits are accepted after "#", after "0x" or bare. Too few digits, a non-hex digit or
// an empty text must give nullopt rather than some default colour.
TEST(ParseColorTest, AcceptsTheLayoutSpellings) {
  struct Case {
    const char* text;
    std::optional<DWORD> want;
  } cases[] = {
      {"#ff0080ff", 0xff0080ffu}, {"0xffA9A9A9", 0xffa9a9a9u}, {"ff4d4d4d", 0xff4d4d4du},
      {"#ff00", std::nullopt},    {"#gg000000", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseColor(c.text), c.want) << c.text;
}

// Padding is left, top, right, bottom and lies outside the control's own size. Children without a
// fixed size share what is left over, while floating and hidden ones take no part in the sharing.
TEST_F(UiTest, BoxesPlaceChildrenByPaddingFixedSizeAndShare) {
  CPaintManagerUI pm;
  ASSERT_TRUE(pm.LoadLayoutFromText(R"(<Window size="300,200">
    <VerticalLayout name="root">
      <HorizontalLayout name="row" height="40" padding="0,10,0,5">
        <Button name="a" width="50" height="20" padding="10,5,0,0"/>
        <Label name="flex" padding="4,0,6,0"/>
        <Button name="b" width="30" padding="0,0,20,0"/>
        <Button name="floating" float="true" pos="200,2,260,30"/>
        <Label name="gone" width="100" visible="false"/>
      </HorizontalLayout>
      <Container name="rest"/>
      <Label name="tail" height="20"/>
    </VerticalLayout></Window>)"))
      << pm.error();
  pm.TakeDirty();
  auto pos = [&](const char* name) { return pm.FindControl(name)->GetPos(); };
  EXPECT_EQ(pos("row"), (RECT{0, 10, 300, 50}));
  // Left padding 10 gives x 10 to 60; top padding 5 below the row's top at 10 gives y 15 to 35.
  EXPECT_EQ(pos("a"), (RECT{10, 15, 60, 35}));
  // 300 - (10+50) - (4+6) - (30+20) = 180 left for the one flexible child.
  EXPECT_EQ(pos("flex"), (RECT{64, 10, 244, 50}));
  // Starts after flex's end at 244 plus its right padding 6. Having no height, it fills the row
  // from 10 to 50.
  EXPECT_EQ(pos("b"), (RECT{250, 10, 280, 50}));
  // A floating control's pos counts from its parent's corner: the row starts at y 10, so 2 to 30
  // becomes 12 to 40.
  EXPECT_EQ(pos("floating"), (RECT{200, 12, 260, 40}));
  // 200 - 10 - 40 - 5 - 20 = 125 for the flexible container.
  EXPECT_EQ(pos("rest"), (RECT{0, 55, 300, 180}));
  EXPECT_EQ(pos("tail"), (RECT{0, 180, 300, 200}));

  pm.FindControl("row")->SetVisible(false);
  pm.TakeDirty();
  // Hiding the row gives back its paddings as well as its height: 125 + 10 + 40 + 5 = 180.
  EXPECT_EQ(pos("rest"), (RECT{0, 0, 300, 180}));
}

// A text without a height in a column takes one line of its font (the
// layouts' UI font: 1.32 times its size) plus 4; the rest is shared.
TEST_F(UiTest, TextWithoutHeightTakesOneLineOfItsFont) {
  CPaintManagerUI pm;
  ASSERT_TRUE(pm.LoadLayoutFromText(R"(<Window size="300,200">
    <Font id="0" name="a" size="14"/>
    <Font id="1" name="a" size="24"/>
    <VerticalLayout>
      <Label name="caption" padding="0,10,0,0"/>
      <Label name="title" font="1"/>
      <Container name="rest"/>
    </VerticalLayout></Window>)"))
      << pm.error();
  pm.TakeDirty();
  auto pos = [&](const char* name) { return pm.FindControl(name)->GetPos(); };
  // 14 * 1.32 = 18.48, rounded up to 19, plus 4 is 23 units, starting below the top padding of 10.
  EXPECT_EQ(pos("caption"), (RECT{0, 10, 300, 33}));
  // 24 * 1.32 = 31.68, rounded up to 32, plus 4 is 36 units, so the font attribute and not the
  // default font decides the height.
  EXPECT_EQ(pos("title"), (RECT{0, 33, 300, 69}));
  EXPECT_EQ(pos("rest"), (RECT{0, 69, 300, 200}));
}

TEST_F(UiTest, HiddenControlDrawsNothingAndDisabledButtonShowsItsDisabledLook) {
  const std::string red = Picture("red.png", 0xff0000);
  const std::string green = Picture("green.png", 0x00ff00);
  const std::string blue = Picture("blue.png", 0x0000ff);
  CPaintManagerUI pm;
  ASSERT_TRUE(pm.LoadLayoutFromText(R"(<Window size="100,60"><HorizontalLayout bkcolor="#ffffffff">
      <Label name="hidden" width="40" height="40" bkimage=")" + red + R"(" visible="false"/>
      <Button name="btn" width="40" height="40" padding="50,0,0,0" normalimage=")" + green +
                                    R"(" disabledimage=")" + blue + R"(" enabled="false"
              text="WWWWWWW" textcolor="#ff000000" disabledtextcolor="#ffff0000"/>
    </HorizontalLayout></Window>)"))
      << pm.error();
  ui::Bitmap frame = RenderFrame(pm, 1.0);
  EXPECT_TRUE(Near(At(frame, 20, 20), {255, 255, 255, 255})) << "the hidden label drew";
  // The hidden label takes no width, so the button spans x 50 to 90. This point near its corner
  // keeps clear of the centred text.
  EXPECT_TRUE(Near(At(frame, 52, 2), {255, 0, 0, 255})) << "disabled image expected";
  // The disabled text colour (red over blue) shows in the text's middle row.
  bool red_text = false;
  // The blue picture has no red in it, so inside the button a strong red channel can only come
  // from the text. Scanning the row avoids depending on where a glyph's strokes fall.
  for (int x = 52; x < 88; ++x) red_text = red_text || At(frame, x, 20).r > 150;
  EXPECT_TRUE(red_text);

  pm.FindControl("btn")->SetEnabled(true);
  pm.FindControl("hidden")->SetVisible(true);
  frame = RenderFrame(pm, 1.0);
  // The shown label takes its 40 units, so the button moves right by them.
  EXPECT_TRUE(Near(At(frame, 92, 2), {255, 0, 255, 0}));
  EXPECT_TRUE(Near(At(frame, 20, 20), {255, 255, 0, 0}));
}

TEST_F(UiTest, MissingPictureDrawsNothingAndIsReportedOnce) {
  CPaintManagerUI pm;
  const std::string missing = (dir_ / "not-there.png").string();
  ASSERT_TRUE(pm.LoadLayoutFromText(R"(<Window size="40,40"><VerticalLayout bkcolor="#ff102030">
      <Label bkimage=")" + missing + R"("/></VerticalLayout></Window>)"));
  // The counter covers the whole process and other tests may have raised it, so only the
  // difference is checked.
  const int before = MissingImageReports();
  for (int i = 0; i < 3; ++i) {
    ui::Bitmap frame = RenderFrame(pm, 1.0);
    EXPECT_TRUE(Near(At(frame, 20, 20), {255, 0x10, 0x20, 0x30}));
  }
  EXPECT_EQ(MissingImageReports(), before + 1);
}

TEST_F(UiTest, ProgressTakesValuesInRangeAndRepaintsOnlyTheBar) {
  CPaintManagerUI pm;
  ASSERT_TRUE(pm.LoadLayoutFromText(R"(<Window size="200,100"><VerticalLayout>
      <Label name="text" height="40" text="x"/>
      <Progress name="bar" padding="20,10,0,0" width="100" height="4" min="0" max="100" value="0"/>
    </VerticalLayout></Window>)"));
  // Takes the region left over from loading, so that the later checks see only what each change
  // marks.
  pm.TakeDirty();
  auto* bar = pm.FindControl<CProgressUI>("bar");
  ASSERT_NE(bar, nullptr);
  bar->SetValue(40);
  EXPECT_EQ(bar->GetValue(), 40);
  // The bar starts at x 20, y 40 + 10 = 50. At value 40 of 100 its filled part ends at 20 + 40 =
  // 60, and the repainted region reaches one unit further, to 61.
  EXPECT_EQ(pm.TakeDirty(), (RECT{20, 50, 61, 54}));
  bar->SetValue(45);
  // Only the strip between the old end at 60 and the new end at 65 is repainted, again with one
  // extra unit.
  EXPECT_EQ(pm.TakeDirty(), (RECT{60, 50, 66, 54}));
  bar->SetValue(40);
  // Going back marks the same strip, since the part no longer filled must be painted over.
  EXPECT_EQ(pm.TakeDirty(), (RECT{60, 50, 66, 54}));
  // Values just outside min and max are ignored, not clamped: the old value stays and nothing
  // becomes dirty.
  for (int v : {-1, 101}) {
    bar->SetValue(v);
    EXPECT_EQ(bar->GetValue(), 40) << v;
  }
  EXPECT_TRUE(pm.TakeDirty().empty());
  pm.FindControl("text")->SetText("y");
  // A new text marks the label's whole rectangle and leaves the bar out.
  EXPECT_EQ(pm.TakeDirty(), (RECT{0, 0, 200, 40}));
}

// Records what the window would hear.
class Recorder : public INotifyUI {
 public:
  explicit Recorder(CPaintManagerUI& pm) : pm_(pm) { pm.AddNotifier(this); }
  // Turns each notification into one string, such as "click:ok" or "timer:root#1". An option's
  // click also tells its state at that moment, which shows whether the click arrives before or
  // after the flip.
  void Notify(TNotifyUI& msg) override {
    std::string entry = msg.sType + ":" + (msg.pSender ? msg.pSender->GetName() : "");
    if (auto* option = dynamic_cast<COptionUI*>(msg.pSender); option && msg.sType == "click")
      entry += option->IsSelected() ? "(was on)" : "(was off)";
    if (msg.sType != "click" || !msg.pSender) entry += "#" + std::to_string(msg.wParam);
    seen.push_back(entry);
  }
  std::vector<std::string> seen;

 private:
  CPaintManagerUI& pm_;
};

// The caption band covers the top 30 units, exactly the first row, so that row holds both a
// draggable label and a button. The second row puts a disabled button between two enabled
// controls.
constexpr char kInputLayout[] = R"(<Window size="200,100" caption="0,0,0,30"><VerticalLayout name="root">
    <HorizontalLayout height="30">
      <Label name="title" width="100"/>
      <Button name="close_btn" width="20" height="20"/>
    </HorizontalLayout>
    <HorizontalLayout height="30">
      <Option name="opt" width="20" height="20"/>
      <Button name="off" width="20" height="20" enabled="false"/>
      <Button name="ok" width="40" height="20"/>
    </HorizontalLayout>
  </VerticalLayout></Window>)";

TEST_F(UiTest, ClicksReachTheWindowBeforeAnOptionFlipsAndSkipDisabledButtons) {
  CPaintManagerUI pm;
  ASSERT_TRUE(pm.LoadLayoutFromText(kInputLayout));
  Recorder rec(pm);
  // Plays a full click two units inside the control's corner, moving there first as a real mouse
  // would.
  auto click = [&](const char* name) {
    const RECT r = pm.FindControl(name)->GetPos();
    pm.OnMouseMove(r.left + 2, r.top + 2);
    pm.OnMouseDown(r.left + 2, r.top + 2);
    pm.OnMouseUp(r.left + 2, r.top + 2);
  };
  pm.TakeDirty();
  click("opt");
  click("opt");
  click("off");
  click("ok");
  // Each option click is followed by its own selectchanged, and the disabled button leaves no
  // entry at all.
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"click:opt(was off)", "selectchanged:opt#0", "click:opt(was on)",
                                                "selectchanged:opt#0", "click:ok"}));
  // Pressed on one control, released on another: no click.
  rec.seen.clear();
  const RECT ok = pm.FindControl("ok")->GetPos();
  pm.OnMouseDown(ok.left + 1, ok.top + 1);
  pm.OnMouseUp(1, 1);
  EXPECT_TRUE(rec.seen.empty());
  EXPECT_TRUE(pm.IsCaptionAt(5, 5));
  const RECT close = pm.FindControl("close_btn")->GetPos();
  // A button inside the caption band must not count as caption, or pressing it would drag the
  // window.
  EXPECT_FALSE(pm.IsCaptionAt(close.left + 1, close.top + 1));
  // y 40 lies below the 30-unit band.
  EXPECT_FALSE(pm.IsCaptionAt(5, 40));
}

TEST_F(UiTest, KeyboardMovesFocusAmongEnabledControlsAndAnswers) {
  CPaintManagerUI pm;
  ASSERT_TRUE(pm.LoadLayoutFromText(kInputLayout));
  Recorder rec(pm);
  std::vector<std::string> ring;
  for (int i = 0; i < 4; ++i) {
    pm.OnKey(Key::kTab);
    ring.push_back(pm.GetFocus()->GetName());
  }
  // The first Tab lands on the first enabled control. The label and the disabled button are passed
  // over, and the fourth Tab wraps round to the start.
  EXPECT_EQ(ring, (std::vector<std::string>{"close_btn", "opt", "ok", "close_btn"}));
  pm.OnKey(Key::kShiftTab);
  EXPECT_EQ(pm.GetFocus()->GetName(), "ok");
  pm.OnKey(Key::kEnter);
  pm.OnKey(Key::kShiftTab);
  pm.OnKey(Key::kSpace);
  // Escape clicks close_btn although the focus is on opt at this point; Enter and Space click the
  // focused control.
  pm.OnKey(Key::kEscape);
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"click:ok", "click:opt(was off)", "selectchanged:opt#0",
                                                "click:close_btn"}));
}

// A host that records timers and wake-ups instead of a screen.
class FakeHost : public IWindowHost {
 public:
  void OnInvalidate() override {}
  void StartTimer(int key, unsigned period) override { started.emplace_back(key, period); }
  void StopTimer(int key) override { stopped.push_back(key); }
  void Wake() override { ++wakes; }
  std::vector<std::pair<int, unsigned>> started;
  std::vector<int> stopped;
  // Atomic because Wake is called on whichever thread posts.
  std::atomic<int> wakes{0};
};

TEST_F(UiTest, TimersAndPostedNotificationsArriveOnTheWindowThread) {
  CPaintManagerUI pm;
  ASSERT_TRUE(pm.LoadLayoutFromText(kInputLayout));
  FakeHost host;
  pm.SetHost(&host);
  Recorder rec(pm);
  CControlUI* root = pm.FindControl("root");
  ASSERT_TRUE(pm.SetTimer(root, 1, 5000));
  ASSERT_EQ(host.started.size(), 1u);
  EXPECT_EQ(host.started[0].second, 5000u);
  // The host's timer has a key of its own, which the manager maps back to the control and its id:
  // the window hears "timer:root#1".
  pm.OnTimer(host.started[0].first);
  std::thread worker([&] {
    for (int i = 1; i <= 3; ++i) pm.PostNotify(pm.FindControl("ok"), "zv_config_loaded", 0, i);
  });
  // Joining before the dispatch makes sure all three notifications are waiting together, so the
  // wake count is exact.
  worker.join();
  // Notifications that wait together wake the window once.
  EXPECT_EQ(host.wakes.load(), 1);
  pm.DispatchPosted();
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"timer:root#1", "zv_config_loaded:ok#0", "zv_config_loaded:ok#0",
                                                "zv_config_loaded:ok#0"}));
  // Once they are delivered, the next one wakes it again.
  pm.PostNotify(root, "zv_config_loaded");
  EXPECT_EQ(host.wakes.load(), 2);
  pm.DispatchPosted();
  EXPECT_EQ(rec.seen.back(), "zv_config_loaded:root#0");
  EXPECT_TRUE(pm.KillTimer(root, 1));
  // The timer is stopped under the same key the host was given at the start.
  EXPECT_EQ(host.stopped, (std::vector<int>{host.started[0].first}));
  // The host is declared after the manager and so destroyed first; detaching it leaves no pointer
  // to a dead object.
  pm.SetHost(nullptr);
}

// Other threads reach a window only through its queue: posting touches
// nothing the window's thread changes meanwhile (here: the tree, rebuilt
// while another thread posts; ThreadSanitizer checks it), and the tasks run
// on the window's thread in the order posted.
TEST_F(UiTest, TasksPostedWhileTheTreeIsBuiltRunInOrderOnTheWindowThread) {
  CPaintManagerUI pm;
  FakeHost host;
  pm.SetHost(&host);
  // Needs no lock: the posting thread only queues the tasks, and they touch this vector during
  // DispatchPosted, after the join.
  std::vector<int> ran;
  constexpr int kTasks = 200;
  std::thread poster([&] {
    for (int i = 0; i < kTasks; ++i) pm.PostTask([&ran, i] { ran.push_back(i); });
  });
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(pm.LoadLayoutFromText(kInputLayout));
  poster.join();
  const auto window_thread = std::this_thread::get_id();
  bool elsewhere = false;
  pm.PostTask([&] { elsewhere = std::this_thread::get_id() != window_thread; });
  pm.DispatchPosted();
  ASSERT_EQ(ran.size(), static_cast<size_t>(kTasks));
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(ran[static_cast<size_t>(i)], i);
  EXPECT_FALSE(elsewhere);
  // Only a lower bound is checked here, as this test is about order and thread, not about how
  // wake-ups are combined.
  EXPECT_GE(host.wakes.load(), 1);
  pm.SetHost(nullptr);
}

// Covers unclosed XML, a wrong root element, an unknown control and a child inside a control that
// takes none. A fresh manager for each case ensures that the error text belongs to that layout,
// and matching a fragment leaves the rest of the wording free.
TEST_F(UiTest, BrokenLayoutsAreRefusedWithAReason) {
  struct Case {
    const char* xml;
    const char* reason;
  } cases[] = {
      {"<Window size=\"1,1\"><VerticalLayout>", "layout text"},
      {"<Dialog/>", "no Window element"},
      {"<Window size=\"1,1\"><Slider/></Window>", "unknown control Slider"},
      {"<Window size=\"1,1\"><Label><Button/></Label></Window>", "cannot hold"},
  };
  for (const auto& c : cases) {
    CPaintManagerUI pm;
    EXPECT_FALSE(pm.LoadLayoutFromText(c.xml));
    EXPECT_NE(pm.error().find(c.reason), std::string::npos) << pm.error();
  }
}

}  // namespace
}  // namespace ui
