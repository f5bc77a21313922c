#include "tool/shell_integration.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/product_settings.h"
#include "global_config/global_config.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell_link.h"
#include "tests/support/temp_prefix.h"

namespace tool {
namespace {

namespace fs = std::filesystem;
using common::ProductSettings;
using platform::Hive;

// GoogleTest builds a new fixture object for each test, so prefix_ exists before SetUp touches the
// settings. The checks for absent marks and for a single desktop file need a start without
// leftovers from another test.
class ShellIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProductSettings::Instance().Init("Velnora");
    global_config::Config().velnora_main_version = "5.1.0.10";
  }
  static std::string Str(Hive hive, const std::string& key, const std::string& name) {
    // The fallback text makes a missing value differ from one that is present but empty.
    return ProductSettings::RegGetString(hive, key, name, "<absent>");
  }
  test::TempPrefix prefix_;
};

TEST_F(ShellIntegrationTest, UninstallEntryAndUrlProtocol) {
  WriteShellEntries();
  const std::string folder = ProductSettings::Instance().ComponentFolder(common::kComponentStore);
  const std::string uninstaller = folder + "\\Uninstall.exe";
  const std::string launcher = folder + "\\VelnoraLauncher.exe";
  const std::string key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velnora";
  EXPECT_EQ(Str(Hive::kLocalMachine, key, "UninstallString"), uninstaller);
  EXPECT_EQ(Str(Hive::kLocalMachine, key, "DisplayIcon"), uninstaller);
  EXPECT_EQ(Str(Hive::kLocalMachine, key, "DisplayName"), "MorvaneQovira");
  EXPECT_EQ(Str(Hive::kLocalMachine, key, "DisplayVersion"), "5.1.0.10");
  EXPECT_EQ(Str(Hive::kLocalMachine, key, "Publisher"), kPublisher);

  EXPECT_EQ(Str(Hive::kClassesRoot, "Velnora", ""), "Velnora class");
  EXPECT_EQ(Str(Hive::kClassesRoot, "Velnora", "URL Protocol"), launcher);
  // The key is read in lower case although it was written with a capital, as registry key names
  // ignore case.
  EXPECT_EQ(Str(Hive::kClassesRoot, "velnora\\DefaultIcon", "DefaultIcon"), launcher + ",1");
  EXPECT_EQ(platform::reg::OpenKey(Hive::kClassesRoot, "Velnora\\shell\\open"), platform::kErrorSuccess);
  // Opening a velnora URL from the shell: the launcher gets the URL as its one argument.
  std::string command = Str(Hive::kClassesRoot, "Velnora\\shell\\open\\command", "");
  const std::string url = "velnora://client/windowActive?a=1&b=2";
  // Plays the shell's part by putting the URL in place of the two characters %1. Were the
  // placeholder missing, find would return npos and replace would throw, failing the test.
  command.replace(command.find("%1"), 2, url);
  auto argv = platform::SplitCommandLine(command);
  // Exactly two arguments shows that the quotes hold the path and the URL together, including the
  // & inside the URL.
  ASSERT_EQ(argv.size(), 2u) << command;
  EXPECT_EQ(argv[0], launcher);
  EXPECT_EQ(argv[1], url);
}

TEST_F(ShellIntegrationTest, DesktopShortcutIsReplacedNamedByClientTypeAndMarked) {
  EXPECT_EQ(DesktopShortcutName(-1), "MorvaneQovira.lnk");
  EXPECT_EQ(DesktopShortcutName(4), "Qovira：小游戏盒子.lnk");
  ASSERT_TRUE(ProductSettings::Instance().SetClientType(4));
  EXPECT_FALSE(HasMark(kDesktopLinkMark));
  ASSERT_TRUE(CreateDesktopShortcut());
  ASSERT_TRUE(CreateDesktopShortcut());
  EXPECT_TRUE(HasMark(kDesktopLinkMark));
  const std::string desktop = *platform::GetKnownFolder(platform::KnownFolder::kDesktop);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(platform::HostPath(desktop))) {
    const std::u8string name = e.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  EXPECT_EQ(names, std::vector<std::string>{"Qovira：小游戏盒子.lnk"});
  EXPECT_EQ(Str(Hive::kCurrentUser, ProductSettings::Instance().EnvKey() + "\\Values", "LastLnk"),
            "Qovira：小游戏盒子.lnk");

  platform::ShellLink link;
  ASSERT_EQ(platform::LoadShellLink(desktop + "\\Qovira：小游戏盒子.lnk", &link), platform::kErrorSuccess);
  EXPECT_EQ(link.target,
            ProductSettings::Instance().ComponentFolder(common::kComponentStore) + "\\VelnoraLauncher.exe");
  EXPECT_EQ(link.arguments, "--from \"2\" --launch-proc-name \"VelnoraStore.exe\" ");
}

TEST_F(ShellIntegrationTest, StartMenuShortcutAndMarks) {
  ASSERT_TRUE(CreateStartMenuShortcut());
  const std::string programs = *platform::GetKnownFolder(platform::KnownFolder::kCommonPrograms);
  platform::ShellLink link;
  ASSERT_EQ(platform::LoadShellLink(programs + "\\MorvaneQovira.lnk", &link), platform::kErrorSuccess);
  EXPECT_EQ(link.arguments, "--from \"4\" --launch-proc-name \"VelnoraStore.exe\" ");
  EXPECT_FALSE(HasMark(kDesktopLinkMark));  // only the desktop shortcut sets it

  EXPECT_FALSE(HasMark("m"));
  ASSERT_TRUE(SetMark("m"));
  EXPECT_TRUE(HasMark("m"));
  const std::string mark_key = ProductSettings::Instance().product_key() + "\\Mark";
  // Written directly, since SetMark can only store 1. This separates a value that exists but is 0
  // from a missing one.
  ASSERT_TRUE(ProductSettings::RegSetQword(Hive::kCurrentUser, mark_key, "zero", 0));
  EXPECT_FALSE(HasMark("zero"));
  // A string value under a mark's name does not count as a mark, even with the text "1".
  ASSERT_TRUE(ProductSettings::RegSetString(Hive::kCurrentUser, mark_key, "text", "1"));
  EXPECT_FALSE(HasMark("text"));
}

}  // namespace
}  // namespace tool
