// The packed skin as the windows load it: every control the windows look
// up exists with the class they cast it to, and the rendered frames are
// right where a person would look (sizes, placements, looks, 2x).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/resource.h"
#include "tests/support/run_program.h"
#include "ui/backend/offscreen.h"
#include "ui/paint_manager.h"
#include "ui/skin_archive.h"

namespace {

using ui::CPaintManagerUI;
using ui::RECT;

// Checks the skin by loading its layouts into paint managers and looking at the controls' classes,
// their positions and the pixels of frames rendered off screen. The suite set-up hands the packed
// skin to CPaintManagerUI through a static call, once for all tests, and has to come before the
// first LoadLayout. Each test then builds its own managers, so a control changed in one test does
// not carry over to the next. Several tests also save their frames as PNG files, which no check
// reads back.
class SkinTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto zip = platform::FindModuleResource("ZIPRES", 102);
    ASSERT_TRUE(CPaintManagerUI::SetResourceZip(zip.data(), zip.size()));
  }
};

// Rendered frames are kept for people to look at.
std::string OutputDir() {
  // A sibling of the folder with the built programs. An existing folder is no error, so each
  // caller can ask for the path without preparing anything, and the slash at the end lets it
  // simply append a file name.
  const std::filesystem::path dir = test::BinDir().parent_path() / "test-output" / "ui";
  std::filesystem::create_directories(dir);
  return dir.string() + "/";
}

// Signed ints, so that a difference such as off.r - off.b can go below zero before std::abs takes
// its size.
struct Pixel {
  int a, r, g, b;
};

// Splits a packed pixel with alpha in the top byte, then red, green and blue: 0x80FF4010 becomes a
// 128, r 255, g 64, b 16.
Pixel At(const ui::Bitmap& frame, int x, int y) {
  const uint32_t v = frame.At(x, y);
  return {static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF),
          static_cast<int>(v & 0xFF)};
}

TEST_F(SkinTest, EveryControlTheWindowsLookUpHasTheClassTheyExpect) {
  // One layout file with the control names looked up in it, each paired with the class name that
  // GetClass must report. A control that the windows start to use needs an entry here to be
  // covered.
  struct Layout {
    const char* file;
    std::vector<std::pair<const char*, const char*>> controls;
  };
  const Layout layouts[] = {
      {"velnor_install_ui.xml",
       {{"main_card", "VerticalLayoutUI"},        {"mini_btn", "ButtonUI"},
        {"close_btn", "ButtonUI"},                {"main_logo_card", "HorizontalLayoutUI"},
        {"title_tag_label", "LabelUI"},           {"main_logo_tag_label", "LabelUI"},
        {"app_logo_card", "VerticalLayoutUI"},    {"app_install_name_label", "LabelUI"},
        {"app_install_tips_label", "LabelUI"},    {"carousel_card_0", "VerticalLayoutUI"},
        {"carousel_card_1", "HorizontalLayoutUI"}, {"carousel_label", "LabelUI"},
        {"carousel_0_btn", "ButtonUI"},           {"carousel_1_btn", "ButtonUI"},
        {"carousel_2_btn", "ButtonUI"},           {"carousel_3_btn", "ButtonUI"},
        {"install_start_card", "VerticalLayoutUI"}, {"install_btn", "ButtonUI"},
        {"authorize_option", "OptionUI"},         {"agreement_label", "ButtonUI"},
        {"policy_label", "ButtonUI"},             {"expand_btn", "ButtonUI"},
        {"expand_label", "ButtonUI"},             {"custom_install_card", "VerticalLayoutUI"},
        {"install_path_edit", "EditUI"},          {"browse_btn", "ButtonUI"},
        {"start_menu_option", "OptionUI"},        {"desktop_link_option", "OptionUI"},
        {"auto_start_option", "OptionUI"},        {"installing_card", "VerticalLayoutUI"},
        {"installing_precent_label", "LabelUI"},  {"installing_progress", "ProgressUI"},
        {"feedback_icon", "ButtonUI"},            {"feedback_label", "ButtonUI"},
        {"install_complete_card", "VerticalLayoutUI"}, {"complete_btn", "ButtonUI"}}},
      {"velnor_install_sdk_ui.xml",
       {{"close_btn", "ButtonUI"},          {"title_label", "LabelUI"},
        {"content_label", "LabelUI"},       {"app_label", "LabelUI"},
        {"app_name_label", "LabelUI"},      {"sdk_start_card", "HorizontalLayoutUI"},
        {"authorize_option", "OptionUI"},   {"agreement_label", "ButtonUI"},
        {"policy_label", "ButtonUI"},       {"cancel_btn", "ButtonUI"},
        {"confirm_btn", "ButtonUI"},        {"sdk_installing_card", "VerticalLayoutUI"},
        {"installing_precent_label", "LabelUI"}, {"installing_progress", "ProgressUI"}}},
      {"velnor_install_messagebox.xml",
       {{"close_btn", "ButtonUI"},
        {"confirm_btn", "ButtonUI"},
        {"cancel_btn", "ButtonUI"},
        {"title_label", "LabelUI"},
        {"content_label", "LabelUI"},
        {"feedback_icon", "ButtonUI"},
        {"feedback_label", "ButtonUI"}}},
      {"velnor_install_feedback_box.xml",
       {{"close_btn", "ButtonUI"},
        {"confirm_btn", "ButtonUI"},
        {"diagnosis_option", "OptionUI"},
        {"content_label", "LabelUI"}}},
  };
  for (const Layout& layout : layouts) {
    // A new manager for each file, because names such as close_btn and content_label occur in
    // several layouts and must be found in the one under test.
    CPaintManagerUI pm;
    ASSERT_TRUE(pm.LoadLayout(layout.file)) << pm.error();
    for (const auto& [name, cls] : layout.controls) {
      ui::CControlUI* c = pm.FindControl(name);
      // A missing control ends the test, since the next line dereferences it. A wrong class is
      // only recorded, so one run reports all of those up to the first missing name.
      ASSERT_NE(c, nullptr) << layout.file << ": " << name;
      EXPECT_EQ(c->GetClass(), cls) << layout.file << ": " << name;
    }
  }
}

TEST_F(SkinTest, FramesHaveTheWindowSizesAndOpaqueContent) {
  struct Case {
    const char* file;
    int width;
    int height;
  } cases[] = {
      {"velnor_install_ui.xml", 664, 480},
      {"velnor_install_sdk_ui.xml", 606, 412},
      {"velnor_install_messagebox.xml", 464, 220},
      {"velnor_install_feedback_box.xml", 474, 220},
  };
  for (const Case& c : cases) {
    CPaintManagerUI pm;
    ASSERT_TRUE(pm.LoadLayout(c.file)) << pm.error();
    // At scale 1.0 one layout unit is one pixel, so the frame can be compared directly with the
    // sizes in the table.
    ui::Bitmap frame = ui::RenderFrame(pm, 1.0);
    EXPECT_EQ(frame.width, c.width) << c.file;
    EXPECT_EQ(frame.height, c.height) << c.file;
    // The centre must be fully opaque; a background picture that failed to draw there would show
    // up as a lower alpha.
    EXPECT_EQ(At(frame, c.width / 2, c.height / 2).a, 255) << c.file;
    // The round corner leaves the very corner pixel see-through.
    EXPECT_LT(At(frame, 0, 0).a, 128) << c.file;
    ui::RenderToPng(pm, OutputDir() + c.file + ".png");
  }
}

// The main window with its custom-install options open, as the window
// switches to it: 664 x 580, the taller background, the card shown.
TEST_F(SkinTest, CustomCardAt664x580PutsBrowseInsideThePathEdit) {
  CPaintManagerUI pm;
  ASSERT_TRUE(pm.LoadLayout("velnor_install_ui.xml"));
  // The size, background and visibility are all set before the frame is rendered, and the
  // positions are read only after it, so they belong to the taller window.
  pm.SetClientSize({664, 580});
  pm.FindControl("main_card")->SetBkImage("img/bkg_custom_install.png");
  pm.FindControl("custom_install_card")->SetVisible(true);
  pm.FindControl("install_path_edit")->SetText("C:\\Program Files\\Morvane\\Velnora");
  ui::Bitmap frame = ui::RenderFrame(pm, 1.0);
  EXPECT_EQ(frame.height, 580);
  const RECT edit = pm.FindControl("install_path_edit")->GetPos();
  const RECT browse = pm.FindControl("browse_btn")->GetPos();
  // 614 of the window's 664 units leaves 50 for both sides together. The 28-high button fits in
  // the 32-high edit with 4 to spare.
  EXPECT_EQ(edit.width(), 614);
  EXPECT_EQ(edit.height(), 32);
  EXPECT_EQ(browse.width(), 72);
  EXPECT_EQ(browse.height(), 28);
  // These four comparisons together say that the button's rectangle lies within the edit's;
  // touching edges are allowed.
  EXPECT_GE(browse.left, edit.left);
  EXPECT_LE(browse.right, edit.right);
  EXPECT_GE(browse.top, edit.top);
  EXPECT_LE(browse.bottom, edit.bottom);
  EXPECT_LE(edit.bottom, 580);
  ui::RenderToPng(pm, OutputDir() + "main_custom_card.png");
}

// The message box of the start-up use: one button, moved to the right-hand
// place of the two.
TEST_F(SkinTest, SingleButtonTakesTheRightHandPlace) {
  // The untouched box gives the reference position, so the check measures a shift and keeps
  // working if the layout moves both buttons together.
  CPaintManagerUI two;
  CPaintManagerUI one;
  ASSERT_TRUE(two.LoadLayout("velnor_install_messagebox.xml"));
  ASSERT_TRUE(one.LoadLayout("velnor_install_messagebox.xml"));
  one.FindControl("cancel_btn")->SetVisible(false);
  one.FindControl("confirm_btn")->SetPadding({130, 0, 0, 0});
  // No frame is rendered in this test. Both managers go through TakeDirty after the last change
  // and before a position is read, so the two are compared at the same stage.
  one.TakeDirty();
  two.TakeDirty();
  const RECT single = one.FindControl("confirm_btn")->GetPos();
  EXPECT_EQ(single.left, two.FindControl("confirm_btn")->GetPos().left + 110);
  // 464 is the width of the message box, so the button has to end at 448 or earlier, keeping 16
  // units free on the right.
  EXPECT_LE(single.right, 464 - 16);
}

TEST_F(SkinTest, DisabledInstallButtonShowsTheDisabledLook) {
  CPaintManagerUI pm;
  ASSERT_TRUE(pm.LoadLayout("velnor_install_ui.xml"));
  // This frame has to be taken before the button is changed, as both looks come from the same
  // manager. Nothing here disables the button: the test relies on the layout starting that way.
  ui::Bitmap disabled = ui::RenderFrame(pm, 1.0);
  auto* button = pm.FindControl<ui::CButtonUI>("install_btn");
  const RECT r = button->GetPos();
  // Enabling is only part of the switch; the picture and the text colour, here opaque white, are
  // set along with it.
  button->SetEnabled(true);
  button->SetNormalImage("img/main_btn_normal.png");
  button->SetTextColor(0xFFFFFFFF);
  ui::Bitmap enabled = ui::RenderFrame(pm, 1.0);
  // Away from the text, the enabled look is the product's blue and the
  // disabled one a grey.
  const Pixel on = At(enabled, r.left + 12, r.top + r.height() / 2);
  const Pixel off = At(disabled, r.left + 12, r.top + r.height() / 2);
  // Blue must lead red by more than 100: red 40 with blue 200 passes, red 120 with blue 200 does
  // not. The streamed values show the colour when it fails.
  EXPECT_GT(on.b, on.r + 100) << on.r << "," << on.g << "," << on.b;
  // A grey has nearly equal channels; red and blue may differ by at most 29 in either direction.
  EXPECT_LT(std::abs(off.r - off.b), 30) << off.r << "," << off.g << "," << off.b;
}

TEST_F(SkinTest, TwiceScaleDrawsAtDevicePixelsWithTheScaledPictures) {
  CPaintManagerUI pm;
  ASSERT_TRUE(pm.LoadLayout("velnor_install_messagebox.xml"));
  // The scale goes in front of the extension when the skin has such a picture; otherwise the name
  // comes back unchanged, as the next check shows.
  EXPECT_EQ(ui::ScaledImageName("img/bkg_message.png", 2.0), "img/bkg_message@2x.png");
  EXPECT_EQ(ui::ScaledImageName("img/no_such.png", 2.0), "img/no_such.png");
  ui::Bitmap x1 = ui::RenderFrame(pm, 1.0);
  ui::Bitmap x2 = ui::RenderFrame(pm, 2.0);
  // Twice the 464 x 220 of the box at scale 1.
  EXPECT_EQ(x2.width, 928);
  EXPECT_EQ(x2.height, 440);
  // The close button's cross sits at the same place in layout units.
  const RECT close = pm.FindControl("close_btn")->GetPos();
  const Pixel a = At(x1, (close.left + close.right) / 2, (close.top + close.bottom) / 2);
  // The centre at double scale is (left + right) / 2 * 2, which is just left + right. With left
  // 430 and right 450, the pixel at 440 is compared with the one at 880.
  const Pixel b = At(x2, close.left + close.right, close.top + close.bottom);
  // The differences of the three channels are added up, so 90 allows about 30 for each. The two
  // frames use different pictures, and equal pixels cannot be expected.
  EXPECT_LT(std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b), 90);
  ui::RenderToPng(pm, OutputDir() + "messagebox@2x.png", 2.0);
}

}  // namespace
