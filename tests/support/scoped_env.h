// Sets (or, with a null value, removes) an environment variable for a
// scope; the old value comes back at its end. Children started meanwhile
// inherit it.
#pragma once

#include <cstdlib>
#include <string>

#ifdef _WIN32
#include "platform/wide_text_win.h"
#endif

namespace test {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
#ifdef _WIN32
    if (const wchar_t* old = _wgetenv(platform::Widen(name).c_str())) old_ = platform::Narrow(old), had_ = true;
#else
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
#endif
    Set(name, value);
  }
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv() {
    Set(name_.c_str(), had_ ? old_.c_str() : nullptr);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void Set(const char* name, const char* value) {
#ifdef _WIN32
    // The C runtime's copy and the process environment children inherit
    // both change; an empty value removes the variable. Names and values
    // are UTF-8, as every text of the program.
    _wputenv_s(platform::Widen(name).c_str(), platform::Widen(value ? value : "").c_str());
#else
    if (value) setenv(name, value, 1);
    else unsetenv(name);
#endif
  }

  std::string name_, old_;
  bool had_ = false;
};

}  // namespace test
