// The installer's log under a user's temporary folder whose name the ANSI
// code page lacks (a user called 张三): the log is made and written there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/logger.h"
#include "platform/paths.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_prefix.h"

TEST(LoggerWin, WritesUnderATemporaryFolderWithChineseCharacters) {
  test::TempPrefix prefix;
  const std::filesystem::path temp = prefix.dir() / std::filesystem::path(u8"下载 张三") / "Temp";
  std::filesystem::create_directories(temp);
  const std::string temp_text = platform::HostPathText(temp);
  test::ScopedEnv tmp("TMP", temp_text), temp_var("TEMP", temp_text);
  ASSERT_EQ(platform::TempPath(), platform::WindowsPath(temp) + "\\");
  common::Logger& logger = common::Logger::Instance();
  logger.Start("velnora_utf8_test");
  common::Log("a line in the log");
  logger.Stop();
  const std::filesystem::path file = temp / "Morvane" / "Velnora" / "velnora_utf8_test.log";
  EXPECT_EQ(logger.path(), platform::HostPathText(file));
  const std::string text = test::ReadFile(file);
  EXPECT_NE(text.find("a line in the log"), std::string::npos) << text;
}
