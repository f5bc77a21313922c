/*
 * Table-driven checks of the two path rules, SafeEntryPath for entry names and LinkTargetInside
 * for link targets; both work on text alone, so nothing touches the disk.
 */
#include "common/archive/archive_entry_path.h"

#include <gtest/gtest.h>

namespace common {
namespace {

// Only a part that is exactly ".." is refused, so "a..b/c.." passes, while "a/.." fails although
// it would not leave the folder. Comparing generic_string keeps "/" as the expected separator on
// each platform.
TEST(SafeEntryPath, AcceptsNamesInsideAndRefusesTheRest) {
  struct Case {
    const char* name;
    const char* expected;  // nullptr: refused
  } cases[] = {
      {"Setup.exe", "Setup.exe"},
      {"resources/icon/apk.ico", "resources/icon/apk.ico"},
      {"resources\\icon\\apk.ico", "resources/icon/apk.ico"},
      {"./a//b/", "a/b"},
      {"a..b/c..", "a..b/c.."},
      {"..", nullptr},
      {"../evil", nullptr},
      {"a/../../evil", nullptr},
      {"a/..", nullptr},
      {"..\\evil", nullptr},
      {"/etc/passwd", nullptr},
      {"\\Windows\\evil", nullptr},
      {"C:\\evil", nullptr},
      {"C:evil", nullptr},
      {"a/b:stream", nullptr},
      {"", nullptr},
      {"./", nullptr},
  };
  for (const auto& c : cases) {
    auto got = SafeEntryPath(c.name);
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(got->generic_string(), c.expected) << c.name;
    } else {
      EXPECT_FALSE(got.has_value()) << c.name;
    }
  }
}

// For "a/b/c" the count starts at 2: "../../x/../y" runs 1, 0, 1, 0, 1 and stays inside, while the
// third ".." of "../../../y" reaches -1.
TEST(LinkTargetInside, JudgesTargetsFromTheLinksFolder) {
  struct Case {
    const char* link;
    const char* target;
    bool inside;
  } cases[] = {
      {"lib/libx.so", "libx.so.1", true},
      {"bin/tool", "../lib/tool", true},
      {"bin/tool", "../../tool", false},
      {"tool", "../tool", false},
      {"a/b/c", "../../x/../y", true},
      {"a/b/c", "../../../y", false},
      {"tool", "/usr/bin/tool", false},
      {"tool", "C:\\tool", false},
      {"tool", "", false},
      {"a/tool", "..\\..\\x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LinkTargetInside(c.link, c.target), c.inside) << c.link << " -> " << c.target;
  }
}

}  // namespace
}  // namespace common
