#include "impl/component_name.h"

#include <array>
#include <string>

#include "base/ascii.h"

namespace impl {
namespace {

bool IsReservedDeviceName(std::string_view name) {
  // The device names stay reserved with any extension ("NUL.7z").
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  stem = base::ToUpper(stem);
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view r : kPlain) {
    if (stem == r) return true;
  }
  if (stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
      stem[3] >= '0' && stem[3] <= '9') {
    return true;
  }
  return false;
}

}  // namespace

bool IsSafeComponentName(std::string_view name) {
  if (name.empty() || name.find("..") != std::string_view::npos) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
    switch (c) {
      case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
        return false;
      default:
        break;
    }
  }
  if (name == "." || name.back() == '.' || name.back() == ' ') return false;
  // "<name>" is also an extraction folder beside the "<name>.7z" packages:
  // a name ending in ".7z" would be another component's package file.
  if (name.size() >= 3 && base::EqualsIgnoreCase(name.substr(name.size() - 3), ".7z")) return false;
  return !IsReservedDeviceName(name);
}

}  // namespace impl
