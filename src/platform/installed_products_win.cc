// Installed software on Windows: the DisplayName of every uninstall entry
// (machine-wide in both registry views, then the user's), in key order.
#include <windows.h>

#include "platform/installed_products.h"
#include "platform/wide_text_win.h"

namespace platform {
namespace {

void AddNames(HKEY root, REGSAM view, std::vector<std::string>* out) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0, KEY_READ | view, &key) !=
      ERROR_SUCCESS)
    return;
  wchar_t sub[256];
  for (DWORD i = 0;; ++i) {
    DWORD n = 256;
    if (RegEnumKeyExW(key, i, sub, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    wchar_t name[1024];
    DWORD size = sizeof(name);
    if (RegGetValueW(key, sub, L"DisplayName", RRF_RT_REG_SZ, nullptr, name, &size) == ERROR_SUCCESS && name[0])
      out->push_back(Narrow(name));
  }
  RegCloseKey(key);
}

}  // namespace

std::vector<std::string> InstalledProductNames() {
  std::vector<std::string> out;
  AddNames(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, &out);
  AddNames(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, &out);
  AddNames(HKEY_CURRENT_USER, 0, &out);
  return out;
}

}  // namespace platform
