// A fresh emulated machine for one test: a temporary folder set as
// VELNORA_PREFIX for the test's lifetime and removed afterwards.
#pragma once

#ifdef _WIN32
// On Windows the machine is the machine: the product's keys and folders are
// cleared instead.
#include "tests/support/temp_prefix_win.h"
#else

#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace test {

class TempPrefix {
 public:
  TempPrefix() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velnora-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    dir_ = tmpl;
    const char* old = std::getenv("VELNORA_PREFIX");
    if (old) old_ = old, had_old_ = true;
    setenv("VELNORA_PREFIX", dir_.c_str(), 1);
  }
  ~TempPrefix() {
    if (had_old_) setenv("VELNORA_PREFIX", old_.c_str(), 1);
    else unsetenv("VELNORA_PREFIX");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempPrefix(const TempPrefix&) = delete;
  TempPrefix& operator=(const TempPrefix&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

  // Adds drive <letter>: pointing to a host folder. The drive table's
  // links are named in lower case ("e:"), whichever case the letter has.
  void AddDrive(char letter, const std::filesystem::path& target) const {
    std::error_code ec;
    std::filesystem::create_directories(dir_ / "dosdevices", ec);
    const char name = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    std::filesystem::create_directory_symlink(target, dir_ / "dosdevices" / (std::string(1, name) + ":"), ec);
  }

 private:
  std::filesystem::path dir_;
  std::string old_;
  bool had_old_ = false;
};

}  // namespace test

#endif  // _WIN32
