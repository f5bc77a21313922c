// The downloader's header readers: each line of the input (LF-ended, as
// libcurl hands them over) goes through the probe's header rule and the
// slice's Content-Range reader.
#include <cstdint>

#include "devar/content_range.h"
#include "devar/file_info_probe.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  devar::FileInfo info;
  for (std::string& line : fuzz::Split(fuzz::Text(data, size), '\n')) {
    line.push_back('\n');
    devar::ApplyProbeHeaderLine(line, &info);
    devar::ReadRangeHeaderLine(line);
  }
  return 0;
}
