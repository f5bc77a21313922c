// VelnoraInstaller.exe: the process entry.
#include <cstdio>
#include <string>
#include <vector>

#include "boot/initialize.h"
#include "env/graphics_probe_child.h"
#include "global_config/error_code.h"
#include "global_config/global_config.h"
#include "platform/admin_only.h"
#include "platform/paths.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  platform::SetProcessArgs(argc, argv);
  platform::KeepNewFilesAdministrators();
  // Before anything reads the registry, the log or a library out of the
  // prefix: an elevated run refuses a prefix others can change.
  if (std::string why; !platform::PrefixUsable(&why)) {
    std::fprintf(stderr,
                 "VelnoraInstaller: refusing to run as administrator: %s. Start it without the user's "
                 "environment (sudo without -E) or set VELNORA_PREFIX to a folder only root can change.\n",
                 why.c_str());
    return global_config::kErrorUntrustedPrefix;
  }
  // The result file's name as UTF-8 (on Windows argv is in the ANSI code
  // page and would lose a user folder named in Chinese).
  const std::vector<std::string>& args = platform::ProcessArgs();
  if (args.size() == 3 && args[1] == env::kOpenglProbeOption) return env::RunOpenglProbeChild(args[2]);
  env::ProbeOpenglInChildren();  // the graphics driver stays out of this process
  global_config::Config();  // parses the command line before anything runs
  return boot::RunInstaller();
}
