// Which addresses the desktop's "open" may be handed: web addresses only.
// Shared by every backend.
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "platform/process.h"

namespace platform {

bool IsWebAddress(std::string_view url) {
  const std::string lower = base::ToLower(url.substr(0, 8));
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

}  // namespace platform
