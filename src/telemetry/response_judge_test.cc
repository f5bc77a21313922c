// Which answers of the collection service count as taken.
#include <gtest/gtest.h>

#include "telemetry/response_judge.h"

namespace telemetry {
namespace {

// 16 characters, the length of an AES-128 key.
constexpr char kKey[] = "0123456789ABCDEF";

// "ab" is below the 4-byte minimum, while the 22-byte garbage passes that test and fails in
// decoding. Code 1 still counts as accepted, although BuildResponseFrame gives it the text
// "rejected": the judge looks only at the number.
TEST(ResponseJudge, OnlyAReadableMinusOneIsARefusal) {
  EXPECT_EQ(JudgeResponse("", kKey), ResponseVerdict::kEmptyAsSuccess);
  EXPECT_EQ(JudgeResponse("garbage, not a package", kKey), ResponseVerdict::kParseFailedAsSuccess);
  EXPECT_EQ(JudgeResponse("ab", kKey), ResponseVerdict::kParseFailedAsSuccess);
  EXPECT_EQ(JudgeResponse(BuildResponseFrame(kKey, 0), kKey), ResponseVerdict::kAccepted);
  EXPECT_EQ(JudgeResponse(BuildResponseFrame(kKey, 1), kKey), ResponseVerdict::kAccepted);
  EXPECT_EQ(JudgeResponse(BuildResponseFrame(kKey, -1), kKey), ResponseVerdict::kRejected);
  // Encrypted with another key: unreadable, so taken.
  EXPECT_EQ(JudgeResponse(BuildResponseFrame("FEDCBA9876543210", -1), kKey),
            ResponseVerdict::kParseFailedAsSuccess);
}

// In the last check, the first byte opens the struct, the second is the head of the result field
// and the third is -1 in a single byte. The expected string needs its explicit length of 3 because
// it contains a zero byte.
TEST(ResponseJudge, TheAnswerDecodesAsTheServiceWritesIt) {
  const std::string frame = BuildResponseFrame(kKey, -1);
  SocketResponse response;
  std::string error;
  // Drops the 2 framing bytes at each end, as JudgeResponse does.
  ASSERT_TRUE(DecodeSocketResponse(frame.substr(2, frame.size() - 4), &response, &error)) << error;
  EXPECT_EQ(response.code, 0);
  EXPECT_TRUE(response.message.empty());
  ResponsePackage package;
  ASSERT_TRUE(DecodeResponsePackage(EncodeResponsePackage({-1, "x", 0, "y"}), &package, &error)) << error;
  EXPECT_EQ(package.result, -1);
  // The result code is written as a char.
  EXPECT_EQ(EncodeResponsePackage({-1, "", 0, ""}).substr(0, 3), std::string("\x0A\x00\xFF", 3));
}

}  // namespace
}  // namespace telemetry
