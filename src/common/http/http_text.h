// Turning the bytes of a response into text the way the second transport
// does: "utf-8" (by its first five letters, any case) decodes as UTF-8 with
// each invalid sequence replaced by U+FFFD (SanitizeUtf8), any other charset as the system
// ANSI code page, which on this machine is Windows-1252. The text ends at
// the first NUL byte. Results are UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace common {

// Windows-1252 bytes -> UTF-8 (the five unassigned bytes map to the C1
// control of the same value, as the Windows converter does).
std::string AnsiToUtf8(std::string_view bytes);
// The decoding step of the second transport, charset as read from the
// response headers.
std::string DecodeResponseText(std::string_view bytes, std::string_view charset);

}  // namespace common
