// ASCII text helpers every layer shares: case-insensitive comparison (the
// way Windows compares names), lower-casing and trimming. Bytes above 0x7F
// are left as they are.
#pragma once

#include <string>
#include <string_view>

namespace base {

inline constexpr std::string_view kWhitespace = " \t\r\n\v\f";

bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// True when text contains word, ignoring ASCII case.
bool ContainsIgnoreCase(std::string_view text, std::string_view word);
std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);
// text without the leading and trailing characters of chars.
std::string_view Trim(std::string_view text, std::string_view chars = kWhitespace);

}  // namespace base
