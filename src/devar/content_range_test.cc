/*
 * Feeds a table of raw header lines to ReadRangeHeaderLine and compares the kind, first and total
 * of each result, for status lines, accepted ranges and lines that count as neither.
 */
#include "devar/content_range.h"

#include <gtest/gtest.h>

namespace devar {
namespace {

TEST(ContentRange, HeaderLinesAsASliceReadsThem) {
  using K = RangeHeaderLine;
  const struct {
    const char* line;
    K::Kind kind;
    // LAST has no column: the parser requires it but does not return it, so "bytes 100-199/1000"
    // gives 100 and 1000.
    int64_t first, total;
  } cases[] = {
      {"HTTP/1.1 206 Partial Content\r\n", K::kStatusLine, -1, -1},
      {"Content-Range: bytes 100-199/1000\r\n", K::kContentRange, 100, 1000},
      {"content-range:bytes 0-0/*\r\n", K::kContentRange, 0, -1},
      {"Content-Range: bytes 9223372036854775806-9223372036854775806/9223372036854775807\r\n", K::kContentRange,
       9223372036854775806, 9223372036854775807},
      {"Content-Length: 100\r\n", K::kOther, -1, -1},
      {"Content-Range: bytes */1000\r\n", K::kOther, -1, -1},  // an unsatisfiable range
      {"Content-Range: bytes -5-10/20\r\n", K::kOther, -1, -1},
      // Numbers beyond a file offset are no range at all (not a capped value).
      {"Content-Range: bytes 99999999999999999999-1/2\r\n", K::kOther, -1, -1},
      {"Content-Range: bytes 1-2/99999999999999999999\r\n", K::kOther, -1, -1},
      {"Content-Range: bytes 1-\r\n", K::kOther, -1, -1},
      {"Content-Range:", K::kOther, -1, -1},
  };
  for (const auto& c : cases) {
    const RangeHeaderLine got = ReadRangeHeaderLine(c.line);
    EXPECT_EQ(got.kind, c.kind) << c.line;
    // A rejected line must keep -1 here: in "bytes 1-2/99999999999999999999" FIRST reads as 1, but
    // the parser stores it only after accepting the total.
    EXPECT_EQ(got.first, c.first) << c.line;
    EXPECT_EQ(got.total, c.total) << c.line;
  }
}

}  // namespace
}  // namespace devar
