/*
 * Checks quoting and joining on fixed strings, then sends a built command line through a real
 * child process. The child writes the arguments it received as JSON to the file named by
 * VELNORA_ECHO_OUT, and the test compares them with the map it started from.
 */
#include "common/process_util.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/paths.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_prefix.h"

TEST(ProcessUtil, QuoteArgument) {
  EXPECT_EQ(common::QuoteArgument(""), "\"\" ");
  // In the third row the single backslash before the quote becomes 1 * 2 + 1 = 3, which reads back
  // as one backslash and a literal quote.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\a b\\", "\"C:\\a b\\\\\" "},        // trailing backslash doubled
      {"say \"hi\"", "\"say \\\"hi\\\"\" "},       // quotes escaped
      {"a\\\"b", "\"a\\\\\\\"b\" "},              // backslash before a quote
      {"C:\\x\\y", "\"C:\\x\\y\" "},                // inner backslashes kept
  };
  for (const auto& c : cases) EXPECT_EQ(common::QuoteArgument(c.in), c.out) << c.in;
}

// The map sorts its keys, so no-create-service comes out before no-create-start-menu-link although
// it is given last. Its empty value still prints as "", which keeps its place in the argument
// list.
TEST(ProcessUtil, BuildCommandLineInKeyOrder) {
  EXPECT_EQ(common::BuildCommandLine({}), "");
  // The setup command line with create_service 0.
  EXPECT_EQ(common::BuildCommandLine({{"install", "1"},
                                      {"no-create-desktop-link", "1"},
                                      {"no-create-start-menu-link", "1"},
                                      {"no-create-service", ""}}),
            "--install \"1\" --no-create-desktop-link \"1\" --no-create-service \"\" "
            "--no-create-start-menu-link \"1\" ");
}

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
  // Set before the start, because the child takes its environment from this process.
  setenv("VELNORA_ECHO_OUT", out.c_str(), 1);
  const std::string program = platform::WindowsPath(test::BinDir() / "velnora-argv-echo");
  // Waiting is required here: the echo file is read right after the call.
  EXPECT_EQ(common::RunProcess(program, common::BuildCommandLine(args), true, ""), 0);
  unsetenv("VELNORA_ECHO_OUT");
  std::ifstream in(out);
  const auto echo = nlohmann::json::parse(in);
  // The program's own path comes first, then each key and value as two separate arguments.
  std::vector<std::string> expected = {program};
  for (const auto& [k, v] : args) {
    expected.push_back("--" + k);
    expected.push_back(v);
  }
  EXPECT_EQ(echo["argv"].get<std::vector<std::string>>(), expected);

  EXPECT_EQ(common::RunProcess("C:\\missing\\Setup.exe", "", true, ""), 2);  // start error as code
}
