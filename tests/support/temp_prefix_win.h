// A fresh machine for one test on Windows, where there is no prefix: the
// product's registry keys and folders are removed before and after the test,
// and dir() is a temporary folder of the test's own. Test programs that use
// it share the machine, so ctest never runs two of them at once (the
// resource lock wine_machine).
#pragma once

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/paths.h"
#include "platform/registry.h"

namespace test {

class TempPrefix {
 public:
  TempPrefix() {
    Clean();
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (unsigned n = GetCurrentProcessId() * 7919u + GetTickCount();; ++n) {
      std::filesystem::path dir = base / ("velnora-test-" + std::to_string(n % 1000000u));
      std::error_code ec;
      if (std::filesystem::create_directory(dir, ec)) {
        dir_ = dir;
        break;
      }
      if (ec) std::abort();
    }
  }
  ~TempPrefix() {
    Clean();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempPrefix(const TempPrefix&) = delete;
  TempPrefix& operator=(const TempPrefix&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  // What the product writes on a machine: its keys in every hive, its
  // folders under the known folders and its default data folder.
  static void Clean() {
    using platform::Hive;
    for (const char* key : {"SOFTWARE\\Morvane", "SOFTWARE\\VelnoraBox",
                            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velnora"})
      platform::reg::DeleteTree(Hive::kLocalMachine, key);
    platform::reg::DeleteTree(Hive::kCurrentUser, "SOFTWARE\\Morvane");
    platform::reg::DeleteTree(Hive::kClassesRoot, "Velnora");
    for (platform::KnownFolder f : {platform::KnownFolder::kProgramFiles, platform::KnownFolder::kRoamingAppData,
                                    platform::KnownFolder::kLocalAppData, platform::KnownFolder::kCommonAppData}) {
      if (auto folder = platform::GetKnownFolder(f)) {
        std::error_code ec;
        std::filesystem::remove_all(platform::HostPath(platform::JoinPath(*folder, "Morvane")), ec);
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(platform::HostPath(platform::JoinPath(platform::TempPath(), "Morvane")), ec);
    std::filesystem::remove_all(platform::HostPath("C:\\VelnoraData"), ec);
  }

  std::filesystem::path dir_;
};

}  // namespace test
