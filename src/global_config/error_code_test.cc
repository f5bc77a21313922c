/*
 * Checks in one run that recording touches only the supplied fields and that clearing spares the
 * message texts.
 */
#include "global_config/error_code.h"

#include <gtest/gtest.h>

#include "global_config/global_config.h"

namespace global_config {
namespace {

TEST(ErrorCode, RecordSetsOnlyTheGivenFieldsAndClearResetsTheCodes) {
  GlobalConfig config;
  // Neither this field nor the next is supplied in the call below, so both must survive it.
  config.detail_code_1 = 11;
  config.error_message_2 = "kept";
  RecordError(config, kErrorPackageDigest, {.detail_0 = 1, .message = "https://cdn/x.7z", .message_1 = "abc"});
  EXPECT_EQ(config.error_code, 7);
  EXPECT_EQ(config.detail_code_0, 1);
  EXPECT_EQ(config.detail_code_1, 11);
  EXPECT_EQ(config.error_message, "https://cdn/x.7z");
  EXPECT_EQ(config.error_message_1, "abc");
  EXPECT_EQ(config.error_message_2, "kept");

  RecordError(config, kErrorAnotherInstaller);
  EXPECT_EQ(config.error_code, 101);
  // The second record gives no details, so the 1 from the first is still there.
  EXPECT_EQ(config.detail_code_0, 1);

  config.detail_code_2 = 2;
  config.detail_code_3 = 3;
  ClearError(config);
  EXPECT_EQ(config.error_code, kErrorNone);
  // Before the reset these were 1, 11, 2 and 3.
  EXPECT_EQ(config.detail_code_0 + config.detail_code_1 + config.detail_code_2 + config.detail_code_3, 0);
  EXPECT_EQ(config.error_message, "https://cdn/x.7z") << "messages are not codes";
}

}  // namespace
}  // namespace global_config
