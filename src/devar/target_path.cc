/*
 * Turns a path into an absolute Windows path by working on its text; the system is asked for
 * nothing but the current folder. The file name is checked first, then a root is chosen and the
 * remaining parts are resolved one by one. The output is written only on success.
 */
#include "devar/target_path.h"

#include <cctype>
#include <filesystem>
#include <vector>

#include "platform/paths.h"

namespace devar {
namespace {

bool IsDrive(std::string_view p) {
  return p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
}

// The Windows spelling of the process's current folder.
std::string CurrentFolder() {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  return ec ? std::string("C:\\") : platform::WindowsPath(cwd);
}

}  // namespace

bool NormalizeTargetPath(std::string_view path, std::string* full_path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  const size_t slash = p.rfind('\\');
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  // Only the last part is checked, so a colon in a folder name passes. A path ending in a slash
  // has an empty name and is refused.
  if (name.empty() || name.find_first_of("\"*/:<>?\\|") != std::string::npos) return false;

  // Split off the root ("X:" plus a backslash), taking the current folder for
  // relative paths and its drive for rooted ones.
  std::string root, rest;
  if (IsDrive(p)) {
    root = p.substr(0, 2);
    rest = p.substr(2);
  } else if (!p.empty() && p[0] == '\\') {
    root = CurrentFolder().substr(0, 2);
    rest = p;
  } else {
    const std::string cwd = CurrentFolder();
    root = cwd.substr(0, 2);
    rest = cwd.substr(2) + "\\" + p;
  }
  root[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])));
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t next = rest.find('\\', pos);
    if (next == std::string::npos) next = rest.size();
    const std::string part = rest.substr(pos, next - pos);
    if (part == "..") {
      // At the root there is nothing to pop, so extra ".." parts are dropped.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = next + 1;
  }
  // The name ".." passes the check above, so "C:\a\.." gets this far and is refused for leaving no
  // part.
  if (parts.empty()) return false;
  std::string out = root;
  for (const std::string& part : parts) out += "\\" + part;
  *full_path = out;
  return true;
}

}  // namespace devar
