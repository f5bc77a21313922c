// Names and joins of Windows paths, the same on every system: the joined
// path is checked through the backend's HostPath.
#include <algorithm>
#include <cctype>
#include <string>

#include "platform/paths.h"

namespace fs = std::filesystem;

namespace platform {

// Trailing separators of a and leading ones of b are dropped before one backslash goes between
// them: "C:\a\" and "/b" give "C:\a\b". Separators inside a part stay as they are. When nothing is
// left of a, the result is b without its leading separators; when nothing is left of b, no
// backslash is added.
std::string JoinPath(std::string_view a, std::string_view b) {
  std::string out(a);
  while (!out.empty() && (out.back() == '\\' || out.back() == '/')) out.pop_back();
  size_t start = 0;
  while (start < b.size() && (b[start] == '\\' || b[start] == '/')) ++start;
  if (out.empty()) return std::string(b.substr(start));
  if (start < b.size()) {
    out.push_back('\\');
    out.append(b.substr(start));
  }
  return out;
}

bool IsSafeFileName(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.front() == '.' || name.back() == '.') return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  // Windows device names, with any extension, name no file there.
  std::string stem(name.substr(0, name.find('.')));
  // The stem ends at the first dot, so "nul.tar.gz" is compared as "NUL".
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  if (std::find(std::begin(kDevices), std::end(kDevices), stem) != std::end(kDevices)) return false;
  // Exactly four characters with a last digit of 1 to 9: "COM1" is refused, "COM0" and "COM10"
  // pass.
  const bool numbered = stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' &&
                        stem[3] <= '9';
  return !numbered;
}

std::optional<std::string> ChildPath(std::string_view base, std::string_view name) {
  if (!IsSafeFileName(name)) return std::nullopt;
  const std::string joined = JoinPath(base, name);
  // The name check has already ruled out separators, so the joined path should be one component
  // longer than base; comparing the host paths confirms it.
  const fs::path parent = HostPath(base);
  const fs::path child = HostPath(joined);
  if (child.parent_path() != parent) return std::nullopt;
  return joined;
}

}  // namespace platform
