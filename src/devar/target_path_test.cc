/*
 * Runs accepted and refused paths through the normaliser, then a relative one against the real
 * current folder.
 */
#include "devar/target_path.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/paths.h"
#include "tests/support/temp_prefix.h"

namespace devar {
namespace {

// The second row covers drive case, "..", "." and a doubled slash together; the third shows that a
// colon is refused in the file name but not in a folder.
TEST(TargetPath, NormalisesOrRefuses) {
  test::TempPrefix prefix;
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"C:/Component/pkg.7z", "C:\\Component\\pkg.7z"},
      {"c:\\a\\..\\b\\.\\\\x.bin", "C:\\b\\x.bin"},
      {"D:\\a:b\\x.bin", "D:\\a:b\\x.bin"},
      {"C:\\a\\", nullptr},
      {"C:\\a/", nullptr},
      {"C:\\a\\b?.7z", nullptr},
      {"C:\\a\\b*.7z", nullptr},
      {"C:\\a\\b<.7z", nullptr},
      {"C:\\a\\b>.7z", nullptr},
      {"C:\\a\\b|.7z", nullptr},
      {"C:\\a\\b\".7z", nullptr},
      {"C:\\a\\b:c", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out;
    EXPECT_EQ(NormalizeTargetPath(c.in, &out), c.out != nullptr);
    // A refused path is judged by the return value alone.
    if (c.out) {
      EXPECT_EQ(out, c.out);
    }
  }
  std::string out;
  ASSERT_TRUE(NormalizeTargetPath("sub/x.bin", &out));
  // Built from the running process's folder, since the result depends on where the test is
  // started.
  EXPECT_EQ(out, platform::WindowsPath(std::filesystem::current_path()) + "\\sub\\x.bin");
}

}  // namespace
}  // namespace devar
