#include "common/process_util.h"

#include <gtest/gtest.h>

#include "platform/paths.h"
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

