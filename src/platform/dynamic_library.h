// Loading a code library from a file at run time (LoadLibrary,
// GetProcAddress, FreeLibrary). The installer loads the 7-Zip library it
// writes out of its own resources this way.
#pragma once

#include <string>
#include <string_view>

namespace platform {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary();  // FreeLibrary
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads the library at a host path. On failure returns false and leaves
  // the loader's message in error_text().
  bool Load(const std::string& host_path);
  // Address of an exported function; nullptr when it is missing.
  void* Symbol(const char* name) const;
  bool loaded() const { return handle_ != nullptr; }
  const std::string& error_text() const { return error_text_; }

 private:
  void* handle_ = nullptr;
  std::string error_text_;
};

// The system's own function of this name for the strings and variants that
// COM-style libraries hand over (SysAllocString, SysFreeString,
// VariantClear: oleaut32's on Windows); nullptr where the system has none
// and such a library exports its own (p7zip's 7z.so).
void* AutomationFunction(const char* name);

}  // namespace platform
