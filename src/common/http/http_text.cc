#include "common/http/http_text.h"

#include <cstdint>

#include "common/text.h"

namespace common {
namespace {

// Code points of 0x80..0x9F in Windows-1252.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

std::string_view UpToNul(std::string_view bytes) {
  size_t nul = bytes.find('\0');
  return nul == std::string_view::npos ? bytes : bytes.substr(0, nul);
}

}  // namespace

std::string AnsiToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (b >= 0x80 && b <= 0x9F) {
      AppendUtf8(out, kCp1252High[b - 0x80]);
    } else {
      AppendUtf8(out, b);
    }
  }
  return out;
}

std::string DecodeResponseText(std::string_view bytes, std::string_view charset) {
  bytes = UpToNul(bytes);
  bool utf8 = charset.size() >= 5;
  static constexpr std::string_view kUtf8 = "utf-8";
  for (size_t i = 0; utf8 && i < 5; ++i) {
    char c = charset[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    utf8 = c == kUtf8[i];
  }
  // An empty text cannot be sized by the UTF-8 decoder either; both paths
  // then agree on the empty result.
  return utf8 ? SanitizeUtf8(bytes) : AnsiToUtf8(bytes);
}

}  // namespace common
