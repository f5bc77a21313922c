// The store service's answers: the app detail (the package name asked for
// is the input's first line) and the feedback group configuration.
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "tool/service_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  const size_t eol = text.find('\n');
  const std::string pkg_name(text.substr(0, eol));
  const std::string_view body = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
  tool::ReadAppDetailAnswer(body, pkg_name);
  tool::FeedbackGroupInfo info;
  std::string error;
  tool::ReadFeedbackGroupAnswer(body, &info, &error);
  return 0;
}
