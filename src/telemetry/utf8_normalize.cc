/*
 * Checking is one pass that decodes each sequence to its code point. Normalising returns valid
 * text unchanged, converts the rest once, and checks the result again before using it.
 */
#include "telemetry/utf8_normalize.h"

#include "platform/code_page.h"

namespace telemetry {

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    uint32_t c = 0;
    if ((b & 0xE0) == 0xC0) len = 2, c = b & 0x1F;
    else if ((b & 0xF0) == 0xE0) len = 3, c = b & 0x0F;
    else if ((b & 0xF8) == 0xF0) len = 4, c = b & 0x07;
    else return false;
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      c = (c << 6) | (cb & 0x3F);
    }
    // A form longer than its code point needs falls below the minimum for its length: C0 80 gives
    // len 2 and c = 0, under 0x80, so it is refused.
    if ((len == 2 && c < 0x80) || (len == 3 && c < 0x800) || (len == 4 && c < 0x10000) || c > 0x10FFFF ||
        (c >= 0xD800 && c <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

std::string NormalizeUtf8(std::string_view text, uint32_t ansi_code_page) {
  if (text.empty() || IsValidUtf8(text)) return std::string(text);
  auto converted = platform::CodePageToUtf8(ansi_code_page, text);
  if (converted && IsValidUtf8(*converted)) return *converted;
  return kInvalidUtf8Text;
}

std::string NormalizeUtf8(std::string_view text) {
  // Looked up on the first call only, then reused.
  static const uint32_t code_page = platform::AnsiCodePage();
  return NormalizeUtf8(text, code_page);
}

}  // namespace telemetry
