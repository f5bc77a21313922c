// VelnoraInstaller.exe: the process entry.
#include <cstring>

#include "boot/initialize.h"
#include "env/graphics_probe_child.h"
#include "global_config/global_config.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  platform::SetProcessArgs(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], env::kOpenglProbeOption) == 0) return env::RunOpenglProbeChild(argv[2]);
  env::ProbeOpenglInChildren();  // the graphics driver stays out of this process
  global_config::Config();  // parses the command line before anything runs
  return boot::RunInstaller();
}
