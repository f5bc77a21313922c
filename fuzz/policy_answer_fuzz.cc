// The downloader-policy service's answer (self-update).
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "tool/service_answers.h"

// Passes the raw input to the answer reader and drops its result and error text, so a run fails
// only on a crash or a sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  tool::ReadDownloaderPolicyAnswer(fuzz::Text(data, size), &error);
  return 0;
}
