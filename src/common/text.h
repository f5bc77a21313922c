// Text helpers that change content (so each is named and tested).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace common {

// Re-encodes UTF-8 the way a round trip through UTF-16 does: every invalid
// sequence (stray continuation bytes, overlong forms, surrogates, code
// points above U+10FFFF, truncated sequences) becomes U+FFFD.
std::string SanitizeUtf8(std::string_view text);

// Appends one code point as UTF-8 (the caller passes a valid scalar value).
void AppendUtf8(std::string& out, uint32_t code_point);

}  // namespace common
