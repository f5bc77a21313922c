#include "common/process_util.h"

#include <fmt/format.h>

#include "platform/process.h"

namespace common {

std::string QuoteArgument(std::string_view text) {
  if (text.empty()) return "\"\" ";
  // Backslashes are doubled only where the reader would take them as an
  // escape: before a quote and before the closing quote. Elsewhere they stay
  // single, so the started program reads back exactly the text given.
  std::string escaped;
  escaped.reserve(text.size() + 8);
  size_t backslashes = 0;
  for (char ch : text) {
    if (ch == '\\') {
      ++backslashes;
      continue;
    }
    if (ch == '"') {
      escaped.append(backslashes * 2 + 1, '\\');
    } else {
      escaped.append(backslashes, '\\');
    }
    backslashes = 0;
    escaped.push_back(ch);
  }
  escaped.append(backslashes * 2, '\\');
  return fmt::format("\"{}\" ", escaped);
}

std::string BuildCommandLine(const std::map<std::string, std::string>& args) {
  std::string out;
  for (const auto& [key, value] : args) {
    out += fmt::format("--{} ", key);
    out += QuoteArgument(value);
  }
  return out;
}

int32_t RunProcess(std::string_view program, std::string_view parameters, bool wait,
                   std::string_view working_dir, platform::StartAs as) {
  const platform::StartResult r = platform::ShellOpen(program, parameters, working_dir, wait, as);
  if (r.error != 0) return static_cast<int32_t>(r.error);
  return wait ? static_cast<int32_t>(r.exit_code) : 0;
}

}  // namespace common
