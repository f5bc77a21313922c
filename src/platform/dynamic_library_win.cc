#include <windows.h>

#include "platform/dynamic_library.h"
#include "platform/wide_text_win.h"

namespace platform {

DynamicLibrary::~DynamicLibrary() {
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

bool DynamicLibrary::Load(const std::string& host_path) {
  // Dependencies are looked up beside the library and in System32 only,
  // never in the current folder.
  HMODULE h = LoadLibraryExW(Widen(host_path).c_str(), nullptr,
                             LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!h) {
    error_text_ = host_path + ": " + SystemErrorText(GetLastError());
    return false;
  }
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
  handle_ = h;
  error_text_.clear();
  return true;
}

void* DynamicLibrary::Symbol(const char* name) const {
  if (!handle_) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void* AutomationFunction(const char* name) {
  static HMODULE oleaut = LoadLibraryExW(L"oleaut32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return oleaut ? reinterpret_cast<void*>(GetProcAddress(oleaut, name)) : nullptr;
}

}  // namespace platform
