#include "common/process_util.h"

#include <fmt/format.h>

#include "platform/process.h"

namespace common {

std::string QuoteArgument(std::string_view text) {
  if (text.empty()) return "\"\" ";
  std::string escaped;
  escaped.reserve(text.size() + 8);
  for (char ch : text) {
    if (ch == '\\') escaped += "\\\\";
    else if (ch == '"') escaped += "\\\"";
    else escaped += ch;
  }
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
                   std::string_view working_dir) {
  const platform::StartResult r = platform::ShellOpen(program, parameters, working_dir, wait);
  if (r.error != 0) return static_cast<int32_t>(r.error);
  return wait ? static_cast<int32_t>(r.exit_code) : 0;
}

}  // namespace common
