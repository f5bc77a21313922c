// VelnoraInstaller.exe: the process entry.
#include "boot/initialize.h"
#include "global_config/global_config.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  platform::SetProcessArgs(argc, argv);
  global_config::Config();  // parses the command line before anything runs
  return boot::RunInstaller();
}
