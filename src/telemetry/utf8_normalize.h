// The telemetry client's text rule: every value it sends is valid UTF-8.
// Text that is not is taken as text in the system's ANSI code page and
// converted; what still is not valid becomes "Invalid UTF-8 String".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace telemetry {

inline constexpr char kInvalidUtf8Text[] = "Invalid UTF-8 String";

// Strict UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool IsValidUtf8(std::string_view text);
std::string NormalizeUtf8(std::string_view text, uint32_t ansi_code_page);
// With the process's ANSI code page.
std::string NormalizeUtf8(std::string_view text);

}  // namespace telemetry
