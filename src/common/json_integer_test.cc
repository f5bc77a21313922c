/*
 * Checks JsonInteger at the edges of int32_t and int64_t by parsing JSON text and comparing the
 * result with an expected value. The two readers turn an out_of_range refusal into nullopt, so one
 * table covers both accepted and refused numbers.
 */
#include "common/json_integer.h"

#include <gtest/gtest.h>

#include <optional>

namespace common {
namespace {

using nlohmann::json;

// Widened to int64_t to compare with the table; a type_error is not caught and would fail the
// test.
std::optional<int64_t> Read32(const json& v) {
  try {
    return JsonInteger<int32_t>(v, "n");
  } catch (const json::out_of_range&) {
    return std::nullopt;
  }
}

std::optional<int64_t> Read64(const json& v) {
  try {
    return JsonInteger<int64_t>(v, "n");
  } catch (const json::out_of_range&) {
    return std::nullopt;
  }
}

// The spelling picks the branch: "7" parses as unsigned, "-7" as signed, "7.9" as float. Floats
// are cut before the range check, so 2147483647.5 fits int32_t, while 2147483648.0 equals the
// limit 2^31 and is refused.
TEST(JsonIntegerTest, ReadsWhatTheTypeHoldsAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<int64_t> as_int32;
    std::optional<int64_t> as_int64;
  } cases[] = {
      {"7", 7, 7},
      {"-7", -7, -7},
      {"7.9", 7, 7},
      {"-7.9", -7, -7},
      {"2147483647", 2147483647, 2147483647},
      {"2147483648", std::nullopt, 2147483648},
      {"-2147483648", -2147483648LL, -2147483648LL},
      {"2147483647.5", 2147483647, 2147483647},
      {"2147483648.0", std::nullopt, 2147483648},
      {"-2147483649.0", std::nullopt, -2147483649LL},
      {"9223372036854775807", std::nullopt, INT64_MAX},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {"18446744073709551615", std::nullopt, std::nullopt},
      {"9223372036854775808.0", std::nullopt, std::nullopt},
      {"-9223372036854775808.0", std::nullopt, INT64_MIN},
      {"1e300", std::nullopt, std::nullopt},
      {"-1e300", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const json v = json::parse(c.text);
    EXPECT_EQ(Read32(v), c.as_int32);
    EXPECT_EQ(Read64(v), c.as_int64);
  }
}

TEST(JsonIntegerTest, RefusesWhatIsNotANumber) {
  // The first text is a JSON string holding a digit, which must not be converted.
  for (const char* text : {"\"7\"", "true", "null", "[7]", "{}"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(JsonInteger<int64_t>(json::parse(text), "n"), json::type_error);
  }
}

}  // namespace
}  // namespace common
