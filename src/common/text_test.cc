#include "common/text.h"

#include <gtest/gtest.h>

TEST(Text, SanitizeUtf8ReplacesInvalidSequences) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"\xE4\xB8\x8B\xE8\xBD\xBD", "\xE4\xB8\x8B\xE8\xBD\xBD"},    // valid CJK kept
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},                           // invalid byte
      {"\x80", "\xEF\xBF\xBD"},                                     // stray continuation
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                     // overlong lead bytes
      {"\xED\xA0\x80", "\xEF\xBF\xBD"},                             // surrogate
      {"x\xE4\xB8", "x\xEF\xBF\xBD"},                               // truncated at the end
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                     // 4-byte emoji kept
  };
  for (const auto& c : cases) EXPECT_EQ(common::SanitizeUtf8(c.in), c.out) << c.in;
}
