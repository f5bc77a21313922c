// Setup.exe of the demo packages. Takes the installer's setup command line
// (--install "1" --no-create-desktop-link "1" ...), copies the package's
// files into the component's folders and writes the component's "Version"
// value. The package's setup.json says which component it is:
//   {"type": 1, "version": "5.1.0.10", "root_files": ["Uninstall.exe"],
//    "exit_code": 0, "delay_ms": 0}
// root_files go to the component folder, everything else to its versioned
// folder. VELNORA_DEMO_SETUP_EXIT and VELNORA_DEMO_SETUP_DELAY_MS override
// exit_code and delay_ms (a failing or slow setup for tests).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "common/product_settings.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "tools/demo/demo_log.h"

namespace fs = std::filesystem;

namespace {

int EnvNumber(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// Puts a copy of `from` at `to` without writing into the file at `to`: a
// program of the component may be running from it (the store client an
// interrupted install started), and a running program's file cannot be
// written. The copy is made beside it under a fixed name, so a setup ended
// half-way leaves nothing that the next one does not take away, and renamed
// over it. Returns "" or what failed.
std::string ReplaceWithCopy(const fs::path& from, const fs::path& to) {
  const fs::path staged = to.parent_path() / (to.filename().string() + ".setup-new");
  std::error_code ec;
  fs::remove(staged, ec);
  fs::copy(from, staged, fs::copy_options::copy_symlinks, ec);
  if (ec) return ec.message();
  const long error = platform::MoveFileReplace(staged, to);
  return error == platform::kErrorSuccess ? "" : "replace failed, error " + std::to_string(error);
}

}  // namespace

int main(int argc, char** argv) {
  platform::SetProcessArgs(argc, argv);
  auto args = demo::Args(argc, argv);
  demo::Record({{"event", "start"}, {"argv", args}});

  bool install = false;
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--install" && args[i + 1] == "1") install = true;
  }
  if (!install) {
    demo::Record({{"event", "setup-refused"}, {"reason", "no --install \"1\""}});
    return 2;
  }

  const fs::path package = fs::path(platform::ModuleHostPath()).parent_path();
  nlohmann::json manifest;
  try {
    std::ifstream in(package / "setup.json");
    manifest = nlohmann::json::parse(in);
  } catch (const std::exception& e) {
    demo::Record({{"event", "setup-failed"}, {"reason", std::string("setup.json: ") + e.what()}});
    return 4;
  }
  const int type = manifest.value("type", 0);
  const std::string version = manifest.value("version", "1.0.0.0");
  const int exit_code = EnvNumber("VELNORA_DEMO_SETUP_EXIT", manifest.value("exit_code", 0));
  const int delay_ms = EnvNumber("VELNORA_DEMO_SETUP_DELAY_MS", manifest.value("delay_ms", 0));
  std::set<std::string> root_files;
  for (const auto& f : manifest.value("root_files", nlohmann::json::array())) root_files.insert(f.get<std::string>());

  if (delay_ms > 0) platform::SleepMs(static_cast<uint32_t>(delay_ms));
  if (exit_code != 0) {
    demo::Record({{"event", "setup-exit"}, {"code", exit_code}});
    return exit_code;
  }

  auto& settings = common::ProductSettings::Instance();
  settings.Init(common::kProductName);
  // The version comes first: the versioned folder is named after it.
  if (!common::ProductSettings::RegSetString(platform::Hive::kLocalMachine, settings.KeyFor(type), "Version",
                                             version)) {
    demo::Record({{"event", "setup-failed"}, {"reason", "cannot write Version"}});
    return 5;
  }
  const fs::path root = platform::HostPath(settings.ComponentFolder(type));
  const fs::path versioned = platform::HostPath(settings.ComponentVersionFolder(type));
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(package); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = it->path().lexically_relative(package);
    const std::string name = rel.generic_string();
    if (name == "Setup.exe" || name == "setup.json") continue;
    const fs::path dest = (root_files.count(name) ? root : versioned) / rel;
    if (it->is_directory()) {
      fs::create_directories(dest, ec);
      continue;
    }
    fs::create_directories(dest.parent_path(), ec);
    if (const std::string failed = ReplaceWithCopy(it->path(), dest); !failed.empty()) {
      demo::Record({{"event", "setup-failed"}, {"reason", "copy " + name + ": " + failed}});
      return 6;
    }
  }
  demo::Record({{"event", "setup-done"}, {"type", type}, {"version", version}, {"folder", versioned.string()}});
  return 0;
}
