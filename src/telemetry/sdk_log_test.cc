// The telemetry client's own log on a real file: a log whose path is a
// folder named in Chinese (a program a user called 张三 keeps in his
// folders) is written there.
#include "telemetry/sdk_log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/paths.h"
#include "tests/support/files.h"
#include "tests/support/temp_prefix.h"

namespace telemetry {
namespace {

TEST(SdkLog, WritesIntoAFolderWithChineseCharacters) {
  // The log is the process's one and stays stopped once stopped, so the
  // case runs once per process (repeat the program, not the case).
  static bool ran = false;
  if (ran) GTEST_SKIP() << "the log of this process was stopped by an earlier repetition";
  ran = true;
  test::TempPrefix prefix;
  const std::filesystem::path folder = prefix.dir() / std::filesystem::path(u8"下载 张三");
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "tollex_report.log";
  SdkLogger& logger = SdkLogger::Instance();
  logger.set_path(platform::HostPathText(file));
  logger.SetEnabled(true);
  SdkLog(kLogWarn, "a line with %d", 42);
  logger.Stop();  // drains the queue and closes the file
  logger.SetEnabled(false);
  const std::string text = test::ReadFile(file);
  EXPECT_NE(text.find("Start..."), std::string::npos) << text;
  EXPECT_NE(text.find("[Warn]"), std::string::npos) << text;
  EXPECT_NE(text.find("a line with 42"), std::string::npos) << text;
}

}  // namespace
}  // namespace telemetry
