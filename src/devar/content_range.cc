#include "devar/content_range.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "base/ascii.h"

namespace devar {
namespace {

void SkipBlanks(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

bool StartsWithDigit(std::string_view text) { return !text.empty() && text.front() >= '0' && text.front() <= '9'; }

// Leading blanks, then decimal digits that fit in int64_t (no sign).
std::optional<int64_t> ReadNumber(std::string_view& text) {
  SkipBlanks(text);
  int64_t value = 0;
  if (!StartsWithDigit(text)) return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc()) return std::nullopt;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return value;
}

bool Skip(std::string_view& text, std::string_view word) {
  SkipBlanks(text);
  if (text.substr(0, word.size()) != word) return false;
  text.remove_prefix(word.size());
  return true;
}

}  // namespace

RangeHeaderLine ReadRangeHeaderLine(const std::string& line) {
  RangeHeaderLine out;
  if (line.rfind("HTTP/", 0) == 0) {
    out.kind = RangeHeaderLine::kStatusLine;
    return out;
  }
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return out;
  if (!base::EqualsIgnoreCase(line.substr(0, colon), "content-range")) return out;
  // "bytes FIRST-LAST/TOTAL", TOTAL may be "*"; a number too large for the
  // file offsets makes the line no Content-Range at all.
  std::string_view rest(line);
  rest.remove_prefix(colon + 1);
  std::optional<int64_t> first, last;
  if (!Skip(rest, "bytes") || !(first = ReadNumber(rest)) || !Skip(rest, "-") || !(last = ReadNumber(rest))) {
    return out;
  }
  int64_t total = -1;  // "*" or nothing readable: not given
  if (Skip(rest, "/")) {
    SkipBlanks(rest);
    const bool digits = StartsWithDigit(rest);
    const std::optional<int64_t> number = ReadNumber(rest);
    if (digits && !number) return out;
    total = number.value_or(-1);
  }
  out.kind = RangeHeaderLine::kContentRange;
  out.first = *first;
  out.total = total;
  return out;
}

}  // namespace devar
