// The Windows command-line splitter (a whole command line, and parameter
// text after the program), and its inverse: arguments joined into parameter
// text must split back into the same arguments. The input is read both as
// a command line and as arguments separated by NUL.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "platform/process.h"

namespace {

void ExpectRoundTrip(const std::vector<std::string>& args) {
  if (platform::SplitParameters(platform::BuildParameters(args)) != args) {
    std::fprintf(stderr, "arguments do not survive BuildParameters and SplitParameters\n");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  platform::SplitCommandLine(text);
  ExpectRoundTrip(platform::SplitParameters(text));
  if (!text.empty()) ExpectRoundTrip(fuzz::Split(text, '\0'));
  return 0;
}
