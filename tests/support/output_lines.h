// Reading a started program's output a line at a time, as it grows.
#pragma once

#include <optional>
#include <string>

namespace test {

// The next whole line of text after *cursor that starts with prefix; the
// whole lines before it are passed over. *cursor moves past every line
// taken. nullopt when no such line is complete yet.
inline std::optional<std::string> NextLineStartingWith(const std::string& text, size_t* cursor,
                                                       const std::string& prefix) {
  for (size_t end; (end = text.find('\n', *cursor)) != std::string::npos;) {
    std::string line = text.substr(*cursor, end - *cursor);
    *cursor = end + 1;
    if (line.rfind(prefix, 0) == 0) return line;
  }
  return std::nullopt;
}

}  // namespace test
