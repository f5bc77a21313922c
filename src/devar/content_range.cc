#include "devar/content_range.h"

#include <cstdio>

#include "base/ascii.h"

namespace devar {

RangeHeaderLine ReadRangeHeaderLine(const std::string& line) {
  RangeHeaderLine out;
  if (line.rfind("HTTP/", 0) == 0) {
    out.kind = RangeHeaderLine::kStatusLine;
    return out;
  }
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return out;
  if (!base::EqualsIgnoreCase(line.substr(0, colon), "content-range")) return out;
  long long first = -1, last = -1, total = -1;
  if (std::sscanf(line.c_str() + colon + 1, " bytes %lld-%lld/%lld", &first, &last, &total) >= 2) {
    out.kind = RangeHeaderLine::kContentRange;
    out.first = first;
    out.total = total;
  }
  return out;
}

}  // namespace devar
