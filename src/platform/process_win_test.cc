#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/wide_text_win.h"

namespace platform {
namespace {

std::string SystemProgram(const char* name) {
  wchar_t dir[MAX_PATH];
  GetSystemDirectoryW(dir, MAX_PATH);
  std::string out;
  // Each UTF-16 unit is cut to one char, so the directory must be ASCII.
  for (const wchar_t* p = dir; *p; ++p) out.push_back(static_cast<char>(*p));
  return out + "\\" + name;
}

TEST(ProcessWinTest, StartsAndWaitsForExitCodes) {
  // 259 is STILL_ACTIVE, which GetExitCodeProcess also gives for a live process; here it must come
  // through as an ordinary code.
  const struct {
    const char* parameters;
    uint32_t code;
  } cases[] = {{"/c exit 0", 0}, {"/c exit 7", 7}, {"/c exit 259", 259}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameters);
    const StartResult r = ShellOpen(SystemProgram("cmd.exe"), c.parameters, "", true);
    EXPECT_EQ(r.error, kErrorSuccess);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_GT(r.pid, 0);
  }
}

// As the session's user: through the shell's token when this process is
// elevated and a shell runs (wine has no shell window, so there it is this
// process's user); either way the program runs and its code comes back.
TEST(ProcessWinTest, StartsAsTheSessionUser) {
  const StartResult r = ShellOpen(SystemProgram("cmd.exe"), "/c exit 5", "", true, StartAs::kSessionUser);
  EXPECT_EQ(r.error, kErrorSuccess);
  EXPECT_EQ(r.exit_code, 5u);
  EXPECT_GT(r.pid, 0);
}

TEST(ProcessWinTest, MissingProgramIsNotFound) {
  const StartResult r = ShellOpen("C:\\no\\such\\program.exe", "", "", true);
  EXPECT_TRUE(r.error == kErrorFileNotFound || r.error == kErrorPathNotFound) << r.error;
}

TEST(ProcessWinTest, SnapshotListsThisProgram) {
  const std::string self = ModuleFileName();
  // Without a backslash npos + 1 wraps to 0, keeping the whole name.
  const std::string image = self.substr(self.find_last_of('\\') + 1);
  EXPECT_TRUE(base::EqualsIgnoreCase(image, "platform_test.exe")) << self;
  EXPECT_TRUE(IsProcessRunning(image));
  std::string upper = image;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(IsProcessRunning(upper));
  EXPECT_FALSE(IsProcessRunning("velnora-no-such-image.exe"));
}

TEST(ProcessWinTest, ArgumentsComeFromTheWideCommandLine) {
  const auto& args = ProcessArgs();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("platform_test"), std::string::npos);
  EXPECT_EQ(CurrentProcessId(), static_cast<int>(GetCurrentProcessId()));
  const uint64_t t = TickCountMs();
  SleepMs(20);
  // The tick counter advances in coarse steps, so only its order is checked.
  EXPECT_GE(TickCountMs(), t);
}

// A program's main gets its arguments from the C runtime, in the ANSI code
// page; what the program reads through ProcessArgs keeps every character.
TEST(ProcessWinTest, AProgramsOwnArgumentsKeepEveryCharacter) {
  const std::filesystem::path bin = PathFromUtf8(ModuleHostPath()).parent_path();
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("argv-echo-" + std::to_string(CurrentProcessId()) + ".json");
  std::filesystem::remove(out);
  ASSERT_TRUE(SetEnvironmentVariableW(L"VELNORA_ECHO_OUT", out.wstring().c_str()));
  const std::vector<std::string> given = {"下载 张三", "--install-path=D:\\游戏\\Velnora", "plain"};
  const StartResult r =
      ShellOpen(HostPathText(bin / "velnora-argv-echo.exe"), BuildParameters(given), "", true);
  SetEnvironmentVariableW(L"VELNORA_ECHO_OUT", nullptr);
  ASSERT_EQ(r.error, kErrorSuccess);
  ASSERT_EQ(r.exit_code, 0u);
  nlohmann::json echo;
  {
    std::ifstream in(out);
    echo = nlohmann::json::parse(in, nullptr, false);
  }
  std::filesystem::remove(out);
  ASSERT_TRUE(echo.is_object());
  const std::vector<std::string> argv = echo.at("argv");
  ASSERT_EQ(argv.size(), given.size() + 1);
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), given);
}

}  // namespace
}  // namespace platform
