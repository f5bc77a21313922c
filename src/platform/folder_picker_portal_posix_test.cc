// The desktop portal's folder chooser for real: a private X server, a
// private session bus that starts xdg-desktop-portal and its GTK backend
// on demand, and the dialog driven with keys.
#include "platform/folder_picker_portal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/folder_picker.h"
#include "platform/paths.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_prefix.h"
#include "tests/support/x_session.h"

namespace {

constexpr char kTitle[] = "Velnora folder test";

// A session bus of the test's own; the portal it starts sees the test's
// display and a desktop the GTK backend serves.
class PortalSession {
 public:
  // Settings in memory: no settings service is started on the bus, which
  // would outlive it.
  PortalSession() : desktop_("XDG_CURRENT_DESKTOP", "GNOME"), settings_("GSETTINGS_BACKEND", "memory") {
    bus_ = std::make_unique<test::BackgroundProgram>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
    if (auto line = bus_->WaitForLine("unix:", 10000)) address_ = *line;
  }
  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }

 private:
  test::ScopedEnv desktop_;
  test::ScopedEnv settings_;
  std::unique_ptr<test::BackgroundProgram> bus_;
  std::string address_;
};

TEST(PortalFolderPicker, WithoutASessionBusThereIsNoPortal) {
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", "/nonexistent");
  EXPECT_EQ(platform::PickFolderWithPortal(kTitle, "").kind, platform::PortalFolderAnswer::kNoPortal);
}

TEST(PortalFolderPicker, TheDialogsCancelComesBackAsACancel) {
  test::XServer x;
  ASSERT_TRUE(x.ok());
  PortalSession session;
  ASSERT_TRUE(session.ok());
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", session.address());
  {
    auto answer = std::async(std::launch::async, [] { return platform::PickFolderWithPortal(kTitle, ""); });
    const auto dialog = test::WaitForWindow(kTitle, 60000);
    ASSERT_TRUE(dialog) << "no portal dialog";
    test::Screenshot(test::ScreenshotDir() / "portal_picker_open.png");
    test::Xdotool({"key", "--window", dialog->id, "Escape"});
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(answer.get().kind, platform::PortalFolderAnswer::kCancelled);
  }
}

// The folder a person picks comes back as its Windows path through the
// prefix. The portal's GTK dialog opens on its recent files whatever start
// folder it is given, so the keys first take it to the home folder (a home
// inside the prefix's drive C holding two folders), then type the folder's
// path into its location entry and accept it.
TEST(PortalFolderPicker, AFolderPickedInTheDialogComesBackAsAWindowsPath) {
  test::TempPrefix prefix;
  const std::filesystem::path home = platform::HostPath("C:\\users\\picker");
  std::filesystem::create_directories(home / "Pick me");
  std::filesystem::create_directories(home / "Other");
  test::XServer x;
  ASSERT_TRUE(x.ok());
  test::ScopedEnv home_env("HOME", home.c_str());
  PortalSession session;
  ASSERT_TRUE(session.ok());
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", session.address());
  auto answer = std::async(std::launch::async, [] { return platform::BrowseForFolder(kTitle, "C:\\users"); });
  const auto dialog = test::WaitForWindow(kTitle, 60000);
  ASSERT_TRUE(dialog) << "no portal dialog";
  const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); };
  pause();
  test::Xdotool({"key", "--window", dialog->id, "alt+Home"});
  pause();
  test::Screenshot(test::ScreenshotDir() / "portal_picker_home.png");
  test::Xdotool({"key", "--window", dialog->id, "ctrl+l"});
  pause();
  test::Xdotool({"type", "--window", dialog->id, "--delay", "20", (home / "Pick me").string() + "/"});
  pause();
  test::Screenshot(test::ScreenshotDir() / "portal_picker_typed.png");
  test::Xdotool({"key", "--window", dialog->id, "Return"});
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the dialog did not accept";
  const platform::FolderChoice choice = answer.get();
  EXPECT_EQ(choice.kind, platform::FolderChoice::Kind::kChosen);
  EXPECT_EQ(choice.folder, "C:\\users\\picker\\Pick me");
}

// Without a portal, an elevated process shows zenity's chooser as the
// session's user with that user's clean environment, and its cancel comes
// back as a cancel.
TEST(ZenityFolderPicker, AnElevatedProcessShowsItAsTheSessionUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  test::TempPrefix prefix;
  test::XServer x;
  ASSERT_TRUE(x.ok());
  constexpr uid_t kUser = 61081;
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", "/nonexistent");
  test::ScopedEnv elevated_by("SUDO_UID", std::to_string(kUser));
  test::ScopedEnv gtk("GTK_MODULES", "velnora-planted-module");
  auto answer = std::async(std::launch::async, [] { return platform::BrowseForFolder(kTitle, ""); });
  const auto dialog = test::WaitForWindow(kTitle, 60000);
  ASSERT_TRUE(dialog) << "no zenity dialog";
  const test::ProgramResult pid = test::Xdotool({"getwindowpid", dialog->id});
  const std::string proc = "/proc/" + std::to_string(std::atoi(pid.out.c_str()));
  struct stat st {};
  ASSERT_EQ(stat(proc.c_str(), &st), 0) << pid.out;
  EXPECT_EQ(st.st_uid, kUser);
  std::ifstream environ_file(proc + "/environ");
  const std::string env((std::istreambuf_iterator<char>(environ_file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(env.find("GTK_MODULES"), std::string::npos);
  EXPECT_NE(env.find("NO_AT_BRIDGE=1"), std::string::npos);
  // The chooser's own "Cancel" button, bottom left of its two.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  test::Screenshot(test::ScreenshotDir() / "zenity_picker_as_session_user.png");
  test::ClickAt(dialog->x + dialog->width - 130, dialog->y + dialog->height - 10);
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(answer.get().kind, platform::FolderChoice::Kind::kCancelled);
}

}  // namespace
