// The identifier of the outside "ximor.dll" library, fetched once it loads
// and kept in the product setting "Q36" so later runs need not load it.
#pragma once

#include <string>

namespace env {

// Result codes of loading the library.
enum XimorLoadResult {
  kXimorLoaded = 0,
  kXimorNoModulePath = 1,
  kXimorNoDirectory = 2,
  kXimorMissing = 3,
  kXimorLoadFailed = 4,
  kXimorNoExport = 5,
  kXimorInitFailed = 6,
  // The file or a folder above it can be changed by someone other than an
  // administrator: never loaded (logged).
  kXimorUntrusted = 7,
};

// "Q36" when set; else loads the library (retried on the next call after a
// failure) and asks it. Empty when unavailable.
std::string GetXimorId();

// Loads the library from a directory (Windows path) and initialises it;
// only a file that no one but an administrator can change is loaded.
XimorLoadResult LoadXimorFrom(const std::string& directory);

}  // namespace env
