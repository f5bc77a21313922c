// Where the built programs are, for tests on Windows (tests/support/process.h).
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace test {

// Folder of the built programs: the test program's own (ctest's
// VELNORA_BIN_DIR is a host path there).
inline std::filesystem::path BinDir() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(std::wstring(path, n)).parent_path();
}
// A built program's file name.
inline std::string ProgramFile(const std::string& name) { return name + ".exe"; }

}  // namespace test
