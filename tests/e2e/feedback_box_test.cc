// Joining the feedback group with diagnosis from a window, as a person does
// it: the "another installer" box's feedback link is clicked on a private X
// server; the diagnosis archive reaches the devserver under its remote path
// and the desktop's clipboard holds the three-line text while the box is
// open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "platform/named_mutex.h"
#include "tests/e2e/install_fixture.h"
#include "tests/support/x_session.h"

namespace test {
namespace {

TEST(FeedbackBox, JoinWithDiagnosisUploadsAndFillsTheClipboard) {
  InstallScenario s;
  s.PointAtServer();
  InstallScenario::SetString(kProductKey, "LogHost", s.server().https_base());
  XServer x;
  ASSERT_TRUE(x.ok());
  platform::NamedMutex other;
  bool exists = false;
  ASSERT_TRUE(other.Create("Global\\VelnoraInstaller.exe", &exists));
  setenv("VELNORA_UI_REPORT_FIRST_FRAME", "1", 1);
  BackgroundProgram installer({"VelnoraInstaller.exe", "--disable-self-update=1"});
  unsetenv("VELNORA_UI_REPORT_FIRST_FRAME");
  ASSERT_TRUE(installer.WaitForLine("first-frame", 30000));
  const auto w = WaitForWindow("MorvaneQovira");
  ASSERT_TRUE(w);
  EXPECT_NE(WindowProperty(*w, "_NET_WM_ICON").find("Icon (64 x 64)"), std::string::npos);  // the product icon
  Screenshot(ScreenshotDir() / "feedback_box_before_join.png");
  // The feedback icon sits at the left of the button row, at 32..49 x
  // 170..187 of the box; it is clicked as soon as the box is drawn.
  ClickAt(w->x + 40, w->y + 178);
  ASSERT_TRUE(WaitFor([&] { return ServiceRequestCount(s.server(), "upload") == 1; }, std::chrono::seconds(60)))
      << s.harness().Log();
  Screenshot(ScreenshotDir() / "feedback_box_after_join.png");

  ProgramResult paste;
  const std::regex shape(
      R"(Diagnosis Path: (velnora/diagnosis/\d{4}/\d\d/\d\d/[0-9a-f]{32}/\d+\.7z)\nChannel Id: 2000\n)"
      R"(state-0-code-101-d0-0-d1-0-d2-0-d3-0)");
  std::smatch m;
  // The reader is a plain desktop program; what SDL's D-Bus use keeps at
  // its exit is not this test's business.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string saved_asan = asan ? asan : "";
  setenv("ASAN_OPTIONS", (saved_asan + ":detect_leaks=0").c_str(), 1);
  const bool pasted = WaitFor([&] {
    paste = RunProgram({"velnora-clipboard-get"}, {}, 30);
    return std::regex_match(paste.out, m, shape);
  });
  if (asan) setenv("ASAN_OPTIONS", saved_asan.c_str(), 1);
  else unsetenv("ASAN_OPTIONS");
  ASSERT_TRUE(pasted) << paste.out << paste.err;
  const nlohmann::json requests = ServiceRequests(s.server(), "upload");
  EXPECT_EQ(requests["requests"][0]["target"], "/upload/callback_log?remote_path=" + m[1].str());
  EXPECT_TRUE(fs::exists(s.server().content_dir().parent_path() / "uploads" / m[1].str()));
  EXPECT_TRUE(s.harness().LogHas("open feedback group link "));

  // The box is still open; its confirm button ends the installer.
  ClickAt(w->x + 382, w->y + 190);
  EXPECT_EQ(installer.Wait(30000), 0);
}

}  // namespace
}  // namespace test
