// The Windows registry backend against the real registry, under a key of
// the product's own that each test removes again.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/error.h"
#include "platform/registry.h"

namespace platform {
namespace {

class RegistryWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's keys.
    key_ = "SOFTWARE\\Morvane\\Velnora\\WinTest" + std::to_string(GetCurrentProcessId());
    ASSERT_EQ(reg::CreateKey(Hive::kLocalMachine, key_), kErrorSuccess);
  }
  // Runs after a failed assertion too, and removes whatever subkeys and values the test left.
  void TearDown() override { reg::DeleteTree(Hive::kLocalMachine, key_); }
  std::string key_;
};

TEST_F(RegistryWinTest, ValuesKeepTheirTypeAndBytes) {
  // The non-ASCII text is spelled as UTF-8 bytes, so it does not depend on the source encoding.
  // Each byte of the Qword is different, which would expose a wrong byte order. Binary gets an
  // explicit length because its first byte is zero. The empty name stands for the default value.
  const struct {
    const char* name;
    RegValue value;
  } cases[] = {
      {"Sz", RegValue::String("C:\\Program Files\\Morvane\\Velnora")},
      {"Unicode", RegValue::String("\xe5\xae\x89\xe8\xa3\x85 caf\xc3\xa9")},
      {"Expand", RegValue::String("%ProgramFiles%\\x", RegType::kExpandSz)},
      {"Dword", RegValue::Dword(0xDEADBEEF)},
      {"Qword", RegValue::Qword(0x0123456789ABCDEFull)},
      {"Binary", RegValue::Binary("\x00\x01\x02\xff", 4)},
      {"", RegValue::String("default value")},
      {"Empty", RegValue::String("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(reg::SetValue(Hive::kLocalMachine, key_, c.name, c.value), kErrorSuccess);
    RegValue got;
    ASSERT_EQ(reg::QueryValue(Hive::kLocalMachine, key_, c.name, &got), kErrorSuccess);
    EXPECT_EQ(got.type, c.value.type);
    // Compares the stored bytes, so a string must come back from UTF-16 with exactly one
    // terminator.
    EXPECT_EQ(got.data, c.value.data);
  }
  std::vector<std::pair<std::string, RegValue>> values;
  ASSERT_EQ(reg::EnumValues(Hive::kLocalMachine, key_, &values), kErrorSuccess);
  // The default value is enumerated like the named ones, so the count matches the whole table.
  EXPECT_EQ(values.size(), std::size(cases));
}

TEST_F(RegistryWinTest, KeysCompareWithoutCaseAndMissingOnesSayNotFound) {
  ASSERT_EQ(reg::CreateKey(Hive::kLocalMachine, key_ + "\\Sub\\Deeper"), kErrorSuccess);
  EXPECT_EQ(reg::OpenKey(Hive::kLocalMachine, key_ + "\\SUB\\deeper"), kErrorSuccess);
  // Leading, doubled and trailing backslashes are dropped before Windows sees the path.
  EXPECT_EQ(reg::OpenKey(Hive::kLocalMachine, "\\" + key_ + "\\\\sub\\"), kErrorSuccess);
  EXPECT_EQ(reg::OpenKey(Hive::kLocalMachine, key_ + "\\Missing"), kErrorFileNotFound);
  RegValue v;
  EXPECT_EQ(reg::QueryValue(Hive::kLocalMachine, key_, "Missing", &v), kErrorFileNotFound);
  // RegOpenKeyExW does not create keys, so setting a value under a missing key fails.
  EXPECT_EQ(reg::SetValue(Hive::kLocalMachine, key_ + "\\Missing", "x", RegValue::Dword(1)), kErrorFileNotFound);
  std::vector<std::string> names;
  ASSERT_EQ(reg::EnumKeys(Hive::kLocalMachine, key_, &names), kErrorSuccess);
  // Deeper is missing from the list because only direct subkeys are enumerated.
  EXPECT_EQ(names, std::vector<std::string>{"Sub"});
}

TEST_F(RegistryWinTest, DeleteKeyRefusesSubkeysAndDeleteTreeTakesAll) {
  ASSERT_EQ(reg::CreateKey(Hive::kLocalMachine, key_ + "\\A\\B"), kErrorSuccess);
  ASSERT_EQ(reg::SetValue(Hive::kLocalMachine, key_ + "\\A\\B", "v", RegValue::Dword(1)), kErrorSuccess);
  EXPECT_EQ(reg::DeleteKey(Hive::kLocalMachine, key_ + "\\A"), kErrorAccessDenied);
  // The missing key is reported when it is opened, before subkeys are counted.
  EXPECT_EQ(reg::DeleteKey(Hive::kLocalMachine, key_ + "\\Nope"), kErrorFileNotFound);
  EXPECT_EQ(reg::DeleteTree(Hive::kLocalMachine, key_ + "\\A"), kErrorSuccess);
  EXPECT_EQ(reg::OpenKey(Hive::kLocalMachine, key_ + "\\A"), kErrorFileNotFound);
  // A second DeleteTree fails at its open step, which confirms that the first removed A itself and
  // not just its contents.
  EXPECT_EQ(reg::DeleteTree(Hive::kLocalMachine, key_ + "\\A"), kErrorFileNotFound);
  EXPECT_EQ(reg::DeleteTree(Hive::kLocalMachine, ""), kErrorAccessDenied);
  ASSERT_EQ(reg::SetValue(Hive::kLocalMachine, key_, "gone", RegValue::Dword(1)), kErrorSuccess);
  EXPECT_EQ(reg::DeleteValue(Hive::kLocalMachine, key_, "gone"), kErrorSuccess);
  EXPECT_EQ(reg::DeleteValue(Hive::kLocalMachine, key_, "gone"), kErrorFileNotFound);
}

// The product key lives in the 64-bit view, never under WOW6432Node, so
// 32-bit and 64-bit programs agree on it.
TEST_F(RegistryWinTest, WritesTheSixtyFourBitView) {
  ASSERT_EQ(reg::SetValue(Hive::kLocalMachine, key_, "View", RegValue::Dword(64)), kErrorSuccess);
  // Copying char by char is a correct widening only because key_ is plain ASCII.
  const std::wstring wkey(key_.begin(), key_.end());
  HKEY h = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, wkey.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &h), ERROR_SUCCESS);
  // Closed at once because h is used again for the second open, which is expected to fail and so
  // leaves no handle to close.
  RegCloseKey(h);
  // SOFTWARE has a separate 32-bit view, so a key written to the 64-bit one must not be found
  // there.
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, wkey.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &h), ERROR_SUCCESS);
}

}  // namespace
}  // namespace platform
