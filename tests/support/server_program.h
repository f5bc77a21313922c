// How the tests start the Linux helper servers (the devserver, the
// collector): as a BackgroundProgram on Linux; from a Windows test program
// under wine, on the host through the starter (tests/support/host_program_win.h).
// The paths the two sides share are named for the server with ServerPath and
// read back with ClientPath.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/process.h"

#ifdef _WIN32
#include <windows.h>

#include "tests/support/host_program_win.h"
#else
#include <stdlib.h>

#include "tests/support/background_program.h"
#endif

namespace test {

#ifdef _WIN32
using ServerProgram = HostProgram;
// argv[0] for a program of the Linux build.
inline std::string ServerProgramPath(const std::string& name) { return name; }
inline std::string ServerPath(const std::filesystem::path& path) { return HostProgram::HostPathOf(path); }
inline std::filesystem::path ClientPath(const std::string& server_path) {
  return HostProgram::LocalPathOf(server_path);
}
#else
using ServerProgram = BackgroundProgram;
inline std::string ServerProgramPath(const std::string& name) { return (BinDir() / name).string(); }
inline std::string ServerPath(const std::filesystem::path& path) { return path.string(); }
inline std::filesystem::path ClientPath(const std::string& server_path) { return server_path; }
#endif

// A new empty folder under the temporary folder, named stem-XXXXXX; empty
// when none could be made.
inline std::filesystem::path MakeTempFolder(const std::string& stem) {
#ifdef _WIN32
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (unsigned n = GetCurrentProcessId() * 7919u + GetTickCount(), tries = 0; tries < 1000; ++n, ++tries) {
    std::filesystem::path dir = base / (stem + "-" + std::to_string(n % 1000000u));
    std::error_code ec;
    if (std::filesystem::create_directory(dir, ec)) return dir;
    if (ec) break;
  }
  return std::filesystem::path();
#else
  std::string tmpl = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) return std::filesystem::path();
  return tmpl;
#endif
}

}  // namespace test
