// The 7-Zip library the installer carries as resource 103, for tests that
// load it or compare with it: Debian's p7zip-full one, or on Windows
// 7za.dll, which the Windows build puts beside the test programs.
#pragma once

#include <filesystem>

#include "tests/support/process.h"

namespace test {

inline std::filesystem::path SevenZipLibrary() {
#ifdef _WIN32
  return BinDir() / "7za.dll";
#else
  return "/usr/lib/p7zip/7z.so";
#endif
}

}  // namespace test
