/*
 * Runs velnora-reg as a separate program and checks its exit code, its output and what it leaves
 * in the registry. Each test starts with a TempPrefix, and the tool and the direct platform::reg
 * calls work on the same store in it, so one side can write what the other reads. The tests cover
 * setting and querying each writable type, exporting and deleting a subtree, and refusing bad
 * input.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/error.h"
#include "platform/registry.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_prefix.h"

namespace {

using platform::Hive;
using platform::RegType;
using platform::RegValue;
using test::RunProgram;

TEST(VelnoraRegTest, SetThenQueryEveryType) {
  test::TempPrefix prefix;
  const char* key = "HKLM\\SOFTWARE\\Morvane\\Velnora";
  struct Case {
    const char* name;
    const char* type;
    const char* data;
    // The text query should print, which differs from data where the tool normalises it:
    // 0xffffffff comes back as 4294967295.
    const char* shown;
  } cases[] = {
      {"", "REG_SZ", "default text", "default text"},
      {"Path", "REG_SZ", "C:\\Program Files\\Velnora", "C:\\Program Files\\Velnora"},
      {"Exp", "REG_EXPAND_SZ", "%TEMP%", "%TEMP%"},
      {"D", "REG_DWORD", "0xffffffff", "4294967295"},
      {"Q", "REG_QWORD", "-1", "-1"},
      {"Q2", "REG_QWORD", "2000", "2000"},
      {"B", "REG_BINARY", "00ff10", "00ff10"},
  };
  std::string expected;
  for (const Case& c : cases) {
    const auto r = RunProgram({"velnora-reg", "set", key, c.name, c.type, c.data});
    ASSERT_EQ(r.exit_code, 0) << c.name << r.err;
    // Lines are collected in the order the values are set, and the listing must show the same
    // order, not a sorted one.
    expected += std::string(*c.name ? c.name : "(Default)") + "\t" + c.type + "\t" + c.shown + "\n";
  }
  ASSERT_EQ(platform::reg::CreateKey(Hive::kLocalMachine, "SOFTWARE\\Morvane\\Velnora\\Sub"), 0);
  expected += "HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Velnora\\Sub\n";
  // Asks with the long hive name and a lower-case path, so the lookup has to ignore case.
  auto r = RunProgram({"velnora-reg", "query", "HKEY_LOCAL_MACHINE\\software\\morvane\\velnora"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The key path of a subkey line is spelled as the hive's long name plus the path as given.
  std::string shown = r.out;
  const std::string given = "HKEY_LOCAL_MACHINE\\software\\morvane\\velnora\\Sub\n";
  EXPECT_NE(shown.find(given), std::string::npos) << shown;
  // Puts the spelling used in expected back into the subkey line, after which the whole listing
  // can be compared in one go.
  shown.replace(shown.find(given), given.size(), "HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Velnora\\Sub\n");
  EXPECT_EQ(shown, expected);

  r = RunProgram({"velnora-reg", "query", key, "q"});  // the name as asked for
  EXPECT_EQ(r.out, "q\tREG_QWORD\t-1\n");
  platform::RegValue v;
  // Reads past the tool's own formatting to check that the type and number were really stored.
  ASSERT_EQ(platform::reg::QueryValue(Hive::kLocalMachine, "SOFTWARE\\Morvane\\Velnora", "Q2", &v), 0);
  EXPECT_EQ(v.type, RegType::kQword);
  EXPECT_EQ(v.AsQword(), 2000u);
}

TEST(VelnoraRegTest, DeleteAndExport) {
  test::TempPrefix prefix;
  // B is written before its parent A gets a value, yet the export below must list A first.
  ASSERT_EQ(RunProgram({"velnora-reg", "set", "HKCU\\A\\B", "s", "REG_SZ", "say \"hi\""}).exit_code, 0);
  ASSERT_EQ(RunProgram({"velnora-reg", "set", "HKCU\\A", "", "REG_DWORD", "16"}).exit_code, 0);
  ASSERT_EQ(RunProgram({"velnora-reg", "set", "HKCU\\A\\B\\C", "bin", "REG_BINARY", "0102"}).exit_code, 0);
  auto r = RunProgram({"velnora-reg", "export", "HKCU\\A"});
  EXPECT_EQ(r.exit_code, 0);
  // The decimal 16 appears as eight hex digits, 00000010, and the quotes inside the string are
  // escaped.
  EXPECT_EQ(r.out,
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CURRENT_USER\\A]\n@=dword:00000010\n\n"
            "[HKEY_CURRENT_USER\\A\\B]\n\"s\"=\"say \\\"hi\\\"\"\n\n"
            "[HKEY_CURRENT_USER\\A\\B\\C]\n\"bin\"=hex:01,02\n\n");

  EXPECT_EQ(RunProgram({"velnora-reg", "delete", "HKCU\\A\\B", "s"}).exit_code, 0);
  // Only the value has gone at this point. The next delete names no value and has to remove A
  // although it still has subkeys.
  EXPECT_EQ(platform::reg::QueryValue(Hive::kCurrentUser, "A\\B", "s", nullptr), platform::kErrorFileNotFound);
  EXPECT_EQ(RunProgram({"velnora-reg", "delete", "HKCU\\A"}).exit_code, 0);
  EXPECT_EQ(platform::reg::OpenKey(Hive::kCurrentUser, "A"), platform::kErrorFileNotFound);
}

TEST(VelnoraRegTest, FailuresExitNonZeroWithAMessage) {
  test::TempPrefix prefix;
  // A mix of missing keys and values, an unknown hive, numbers out of range or with trailing text,
  // an odd count of hex digits, an unsupported type and wrong usage.
  const std::vector<std::vector<std::string>> cases = {
      {"velnora-reg", "query", "HKLM\\Missing"},
      {"velnora-reg", "query", "HKLM", "NoValue"},
      {"velnora-reg", "delete", "HKLM\\Missing"},
      {"velnora-reg", "set", "HKXX\\A", "v", "REG_SZ", "x"},
      {"velnora-reg", "set", "HKLM\\A", "v", "REG_DWORD", "4294967296"},
      {"velnora-reg", "set", "HKLM\\A", "v", "REG_DWORD", "-1"},
      {"velnora-reg", "set", "HKLM\\A", "v", "REG_QWORD", "12x"},
      {"velnora-reg", "set", "HKLM\\A", "v", "REG_BINARY", "123"},
      {"velnora-reg", "set", "HKLM\\A", "v", "REG_MULTI_SZ", "x"},
      {"velnora-reg", "frobnicate", "HKLM"},
      {"velnora-reg"},
  };
  for (const auto& argv : cases) {
    const auto r = RunProgram(argv);
    EXPECT_NE(r.exit_code, 0) << argv.back();
    EXPECT_FALSE(r.err.empty()) << argv.back();
  }
  // Five cases tried to set a value under HKLM\A with bad data or a bad type; none of them may
  // have created the key.
  EXPECT_EQ(platform::reg::OpenKey(Hive::kLocalMachine, "A"), platform::kErrorFileNotFound);
}

}  // namespace
