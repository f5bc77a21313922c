// A command line through a real process: velnora-argv-echo, a POSIX helper,
// reports the argv it was given.
#include "common/process_util.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/paths.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_prefix.h"

// What BuildCommandLine writes, the started program reads back as the same
// argument vector (Windows command-line rules on both sides).
TEST(ProcessUtil, CommandLineRoundTripThroughARealProcess) {
  test::TempPrefix prefix;
  const std::map<std::string, std::string> args = {
      {"empty", ""},
      {"path", "C:\\Program Files\\Morvane\\Velnora\\"},
      {"quoted", "say \"hi\" \\\"there\\\""},
      {"url", "velnora://client/windowActive?report_info=%7B%22a%22%7D&silent=1"},
      {"unicode", "\xE4\xB8\x8B\xE8\xBD\xBD \\\\server\\share"},
  };
  const auto out = prefix.dir() / "echo.json";
  setenv("VELNORA_ECHO_OUT", out.c_str(), 1);
  const std::string program = platform::WindowsPath(test::BinDir() / "velnora-argv-echo");
  EXPECT_EQ(common::RunProcess(program, common::BuildCommandLine(args), true, ""), 0);
  unsetenv("VELNORA_ECHO_OUT");
  std::ifstream in(out);
  const auto echo = nlohmann::json::parse(in);
  std::vector<std::string> expected = {program};
  for (const auto& [k, v] : args) {
    expected.push_back("--" + k);
    expected.push_back(v);
  }
  EXPECT_EQ(echo["argv"].get<std::vector<std::string>>(), expected);

  EXPECT_EQ(common::RunProcess("C:\\missing\\Setup.exe", "", true, ""), 2);  // start error as code
}
