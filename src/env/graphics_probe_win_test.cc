// The OpenGL probe's child side in this process (the Windows build, where
// giving up elevation changes nothing in the process): its result file is a
// UTF-8 host path, and a temporary folder named in Chinese (a user called
// 张三) receives it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "env/graphics_probe_child.h"
#include "platform/paths.h"
#include "tests/support/files.h"
#include "tests/support/temp_prefix.h"

namespace env {
namespace {

TEST(OpenglProbeChildWin, WritesTheResultIntoAFolderWithChineseCharacters) {
  test::TempPrefix prefix;
  const std::filesystem::path folder = prefix.dir() / std::filesystem::path(u8"下载 张三");
  std::filesystem::create_directories(folder);
  const std::filesystem::path result = folder / "opengl_probe.json";
  ASSERT_EQ(RunOpenglProbeChild(platform::HostPathText(result)), 0);
  ASSERT_TRUE(std::filesystem::is_regular_file(result));
  const nlohmann::json j = nlohmann::json::parse(test::ReadFile(result), nullptr, false);
  ASSERT_TRUE(j.is_object());
  EXPECT_TRUE(j.contains("strings_read"));
  EXPECT_TRUE(j.contains("renderer"));
}

}  // namespace
}  // namespace env
