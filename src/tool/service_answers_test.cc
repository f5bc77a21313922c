/*
 * Checks the number limits of two readers, each time with a good answer first, so that the later
 * failures come from the number and not from the shape of the body.
 */
#include "tool/service_answers.h"

#include <gtest/gtest.h>

namespace tool {
namespace {

TEST(ServiceAnswersTest, PolicyNumbersOutOfRangeMakeTheAnswerUnusable) {
  const std::string ok = R"({"msg":"SUCCESS","data":{"need_update":1,"policy_id":0,"supply_id":0,"download_url":"u"}})";
  std::string error;
  const std::optional<DownloaderPolicy> policy = ReadDownloaderPolicyAnswer(ok, &error);
  ASSERT_TRUE(policy) << error;
  EXPECT_EQ(policy->need_update, 1);
  EXPECT_EQ(policy->download_url, "u");
  // Each body spoils one number and keeps the rest valid. 4294967296 is 2^32, which a plain cast
  // to 32 bits would turn into an acceptable 0.
  for (const char* body : {
           R"({"msg":"SUCCESS","data":{"need_update":1e300,"policy_id":0,"supply_id":0,"download_url":"u"}})",
           R"({"msg":"SUCCESS","data":{"need_update":1,"policy_id":4294967296,"supply_id":0,"download_url":"u"}})",
           R"({"msg":"SUCCESS","data":{"need_update":1,"policy_id":0,"supply_id":-1e20,"download_url":"u"}})",
       }) {
    SCOPED_TRACE(body);
    std::string fault;
    EXPECT_FALSE(ReadDownloaderPolicyAnswer(body, &fault));
    EXPECT_NE(fault, "");
  }
}

TEST(ServiceAnswersTest, FeedbackGroupNumberOutOfRangeKeepsTheDefaults) {
  auto answer = [](const std::string& number) {
    const nlohmann::json content = nlohmann::json::parse(R"([{"zv_number":)" + number + R"(,"zv_group_link":"l"}])");
    // The extra braces make "queue" and "items" arrays of one object; dump() stores the content as
    // text.
    return nlohmann::json{{"queue", {{{"items", {{{"fieldS", {{"content", content.dump()}}}}}}}}}}.dump();
  };
  std::string error;
  FeedbackGroupInfo info;
  ReadFeedbackGroupAnswer(answer("12345"), &info, &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(info.group_number, "12345");
  EXPECT_EQ(info.join_link, "l");
  FeedbackGroupInfo untouched;
  // error is still empty from the good call, so a text afterwards comes from this one.
  ReadFeedbackGroupAnswer(answer("1e300"), &untouched, &error);
  EXPECT_NE(error, "");
  EXPECT_EQ(untouched.group_number, kDefaultFeedbackGroupNumber);
  EXPECT_EQ(untouched.join_link, kDefaultFeedbackGroupLink);
}

}  // namespace
}  // namespace tool
