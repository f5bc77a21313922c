// The one header line of a ranged answer that a slice reads: where the
// bytes start and how large the whole file is ("Content-Range: bytes
// FIRST-LAST/TOTAL"), and the status line that starts a new answer.
#pragma once

#include <cstdint>
#include <string>

namespace devar {

struct RangeHeaderLine {
  enum Kind { kOther, kStatusLine, kContentRange } kind = kOther;
  int64_t first = -1;
  int64_t total = -1;  // -1 when the total is not given ("*")
};

// One raw header line as libcurl hands it over (CR LF included).
RangeHeaderLine ReadRangeHeaderLine(const std::string& line);

}  // namespace devar
