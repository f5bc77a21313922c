// The install configuration's JSON text (the trailer's or --from-source's):
// the parser behind both, without the trailer's digest in the way.
#include <cstdint>
#include <stdexcept>

#include "fuzz/fuzz_input.h"
#include "global_config/global_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    global_config::ParseInstallJson(std::string(fuzz::Text(data, size)));
  } catch (const std::exception&) {
  }
  return 0;
}
