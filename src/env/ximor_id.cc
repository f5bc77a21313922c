#include "env/ximor_id.h"

#include <cstring>
#include <filesystem>
#include <mutex>

#include "common/logger.h"
#include "common/product_settings.h"
#include "env/handover_values.h"
#include "platform/admin_only.h"
#include "platform/dynamic_library.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace env {
namespace {

// The telemetry app key the library is initialised with: the setting
// "TelemetryAppKey" under the product key, this value when it is absent.
// The reporter will read the same setting when it lands.
constexpr char kDefaultAppKey[] = "VLNR0INSTALLER01";

std::string AppKey() {
  return common::ProductSettings::RegGetString(platform::Hive::kLocalMachine, common::ProductKey(),
                                               "TelemetryAppKey", kDefaultAppKey);
}

using InitFn = int (*)(const char* app_key, int, const char*, const char* params, const char*, int);
using FetchFn = int (*)(const char* app_key, char* out, int size);

struct XimorLibrary {
  std::mutex init_mu;   // guards initialised, library, app_key
  std::mutex fetch_mu;  // guards id
  bool initialised = false;
  platform::DynamicLibrary library;
  std::string app_key;
  char id[70] = {};
};

XimorLibrary& Ximor() {
  static XimorLibrary lib;
  return lib;
}

XimorLoadResult LoadLocked(XimorLibrary& lib, const std::string& windows_dir) {
  if (windows_dir.empty()) return kXimorNoDirectory;
  const std::filesystem::path host = platform::HostPath(platform::JoinPath(windows_dir, "ximor.dll"));
  std::error_code ec;
  if (!std::filesystem::exists(host, ec)) return kXimorMissing;
  // The elevated installer runs this code: a library that an ordinary user
  // could have put there or changed is refused.
  std::string why;
  if (!platform::OnlyAdministratorsCanChange(host, &why)) {
    Log("ximor.dll refused: {}", why);
    return kXimorUntrusted;
  }
  if (!lib.library.loaded() && !lib.library.Load(platform::HostPathText(host))) return kXimorLoadFailed;
  auto init = reinterpret_cast<InitFn>(lib.library.Symbol("a1"));
  if (!init) return kXimorNoExport;
  // No extra parameters are passed, so the parameter text is empty.
  const std::string app_key = AppKey();
  if (init(app_key.c_str(), 0, "", "", "", 0) != 0) return kXimorInitFailed;
  lib.app_key = app_key;
  lib.initialised = true;
  return kXimorLoaded;
}

std::string DirectoryOf(const std::string& windows_path) {
  const size_t cut = windows_path.find_last_of('\\');
  return cut == std::string::npos ? std::string() : windows_path.substr(0, cut);
}

bool Initialise() {
  XimorLibrary& lib = Ximor();
  std::lock_guard<std::mutex> lock(lib.init_mu);
  if (lib.initialised) return true;
  const std::string module = platform::ModuleFileName();
  if (module.empty()) {
    Log("ximor load result: {}", static_cast<int>(kXimorNoModulePath));
    return false;
  }
  // The module holding this code and the process's executable are one file
  // here; the second attempt is kept for a build as a separate library.
  XimorLoadResult r = LoadLocked(lib, DirectoryOf(module));
  if (r != kXimorLoaded) r = LoadLocked(lib, DirectoryOf(platform::ModuleFileName()));
  if (r != kXimorLoaded) Log("ximor load result: {}", static_cast<int>(r));
  return r == kXimorLoaded;
}

}  // namespace

XimorLoadResult LoadXimorFrom(const std::string& directory) {
  XimorLibrary& lib = Ximor();
  std::lock_guard<std::mutex> lock(lib.init_mu);
  if (lib.initialised) return kXimorLoaded;
  return LoadLocked(lib, directory);
}

std::string GetXimorId() {
  using common::Hive;
  using common::ProductSettings;
  for (Hive hive : {Hive::kLocalMachine, Hive::kCurrentUser}) {
    std::string stored = ProductSettings::RegGetString(hive, common::ProductKey(), "Q36", "");
    if (!stored.empty()) return stored;
  }
  if (!Initialise()) return {};
  XimorLibrary& lib = Ximor();
  std::string id;
  {
    std::lock_guard<std::mutex> lock(lib.fetch_mu);
    if (lib.id[0] == 0) {
      auto fetch = reinterpret_cast<FetchFn>(lib.library.Symbol("b"));
      char out[70] = {};
      if (fetch && fetch(lib.app_key.c_str(), out, sizeof out) == 0) std::memcpy(lib.id, out, sizeof out);
    }
    id.assign(lib.id, strnlen(lib.id, sizeof lib.id));
  }
  if (id.empty()) return {};
  ProductSettings::RegSetString(Hive::kLocalMachine, common::ProductKey(), "Q36", id);
  ProductSettings::RegSetString(Hive::kCurrentUser, common::ProductKey(), "Q36", id);
  return id;
}

}  // namespace env
