#include "common/archive/archive_entry_path.h"

#include <string>
#include <vector>

namespace common {
namespace {

std::vector<std::string_view> SplitParts(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/' || text[i] == '\\') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool IsAbsoluteOrDrive(std::string_view text) {
  if (text.empty()) return false;
  if (text[0] == '/' || text[0] == '\\') return true;
  // "C:", "C:foo", "C:\foo": a drive-relative or absolute Windows name.
  return text.size() >= 2 && text[1] == ':';
}

}  // namespace

std::optional<std::filesystem::path> SafeEntryPath(std::string_view name) {
  if (IsAbsoluteOrDrive(name)) return std::nullopt;
  std::filesystem::path out;
  for (std::string_view part : SplitParts(name)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    // A colon inside a part names an alternate stream or a drive on Windows.
    if (part.find(':') != std::string_view::npos) return std::nullopt;
    out /= std::string(part);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool LinkTargetInside(const std::filesystem::path& link, std::string_view target) {
  if (target.empty() || IsAbsoluteOrDrive(target)) return false;
  // Depth of the folder that holds the link, counted from the root.
  int depth = 0;
  for (const auto& part : link.parent_path()) {
    if (!part.empty() && part != ".") ++depth;
  }
  for (std::string_view part : SplitParts(target)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (--depth < 0) return false;
    } else {
      ++depth;
    }
  }
  return true;
}

}  // namespace common
