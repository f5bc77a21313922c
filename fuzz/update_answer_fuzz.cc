// The update service's answer: the component list.
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "tool/service_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  tool::ReadClientUpdateAnswer(fuzz::Text(data, size), &error);
  return 0;
}
