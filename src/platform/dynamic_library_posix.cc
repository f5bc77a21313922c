#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace platform {

DynamicLibrary::~DynamicLibrary() {
  if (handle_) dlclose(handle_);
}

bool DynamicLibrary::Load(const std::string& host_path) {
  if (handle_) {
    dlclose(handle_);
    handle_ = nullptr;
  }
  // RTLD_LOCAL: the library's own symbols (it exports many generic names)
  // must not satisfy lookups of anything else in the process.
  handle_ = dlopen(host_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* text = dlerror();
    error_text_ = text ? text : "cannot load library";
    return false;
  }
  error_text_.clear();
  return true;
}

void* DynamicLibrary::Symbol(const char* name) const {
  return handle_ ? dlsym(handle_, name) : nullptr;
}

void* AutomationFunction(const char*) { return nullptr; }

}  // namespace platform
