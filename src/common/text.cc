/*
 * Repairs and builds UTF-8 text. SanitizeUtf8 copies valid sequences unchanged and puts U+FFFD in
 * place of the rest; AppendUtf8 encodes one code point.
 */
#include "common/text.h"

namespace common {

std::string SanitizeUtf8(std::string_view s) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // len stays 0 for bytes that cannot start a sequence: stray continuation bytes, 0xC0 and 0xC1,
    // which only begin overlong forms, and 0xF5 upward, beyond U+10FFFF.
    size_t len = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, cp = c & 0x07;
    }
    size_t k = 1;
    if (len != 0) {
      // k ends as the number of bytes taken together. E2 82 41 stops at k = 2: one replacement,
      // then 0x41 is read afresh as "A".
      for (; k < len && i + k < s.size(); ++k) {
        const unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) break;
        cp = (cp << 6) | (cc & 0x3F);
      }
    }
    const bool complete = len != 0 && k == len;
    // Complete sequences can still spell a forbidden value: overlong forms, or surrogates such as
    // ED A0 80, which decodes to 0xD800.
    const bool valid = complete && !(len == 3 && cp < 0x800) && !(len == 4 && cp < 0x10000) &&
                       !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF;
    if (valid) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      // One replacement per maximal invalid prefix, as the UTF-16 decoder does.
      out.append(kReplacement);
      i += (len == 0) ? 1 : k;
    }
  }
  return out;
}

// cp must be at most 0x10FFFF and no surrogate; it is not checked here. 0x20AC takes the
// three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace common
