// Module resources from the executable's resource section (.rc files
// compiled by windres): FindResourceW + LoadResource.
#include <windows.h>

#include "platform/resource.h"
#include "platform/wide_text_win.h"

namespace platform {

// Resources are compiled in; nothing registers at run time.
bool RegisterResource(const char*, int, const unsigned char*, size_t) { return true; }

std::span<const uint8_t> FindModuleResource(std::string_view type, int id) {
  const std::wstring wtype = Widen(type);
  HRSRC info = FindResourceW(nullptr, MAKEINTRESOURCEW(id), wtype.c_str());
  if (!info) return {};
  HGLOBAL loaded = LoadResource(nullptr, info);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return {};
  return std::span<const uint8_t>(static_cast<const uint8_t*>(data), SizeofResource(nullptr, info));
}

}  // namespace platform
