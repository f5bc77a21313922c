// Start-up while another installer runs, on a screen: the box says so, is
// answered with a click, and the installer ends as before.
#include <gtest/gtest.h>

#include <memory>

#include "platform/named_mutex.h"
#include "tests/e2e/installer_harness.h"
#include "tests/support/x_session.h"

namespace {

TEST(StartupBox, AnotherInstallerRunningIsShownAndAnswered) {
  test::InstallerHarness h;
  test::XServer x;
  ASSERT_TRUE(x.ok());
  platform::NamedMutex other;
  bool exists = false;
  ASSERT_TRUE(other.Create("Global\\VelnoraInstaller.exe", &exists));
  setenv("VELNORA_UI_REPORT_FIRST_FRAME", "1", 1);
  test::BackgroundProgram installer({"VelnoraInstaller.exe"});
  unsetenv("VELNORA_UI_REPORT_FIRST_FRAME");
  ASSERT_TRUE(installer.WaitForLine("first-frame", 30000));
  const auto w = test::WaitForWindow("MorvaneQovira");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->width, 464);
  EXPECT_EQ(w->height, 220);
  test::Screenshot(test::ScreenshotDir() / "startup_another_installer_running.png");
  // The single "确认" button sits in the right-hand place (130 units after
  // the feedback link), at 326..438 x 170..210 of the box.
  test::ClickAt(w->x + 382, w->y + 190);
  EXPECT_EQ(installer.Wait(30000), 0);
  EXPECT_TRUE(h.LogHas("another installer is running, error code 101"));
  EXPECT_TRUE(h.LogHas("no installer window to bring to the front"));
}

}  // namespace
