#include "common/process_util.h"

#include <gtest/gtest.h>

TEST(ProcessUtil, QuoteArgument) {
  EXPECT_EQ(common::QuoteArgument(""), "\"\" ");
  EXPECT_EQ(common::QuoteArgument("C:\\a b\\"), "\"C:\\\\a b\\\\\" ");
  EXPECT_EQ(common::QuoteArgument("say \"hi\""), "\"say \\\"hi\\\"\" ");
}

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
