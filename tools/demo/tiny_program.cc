// Velnora.exe, VelnoraLauncher.exe and Uninstall.exe of the demo packages:
// each records its start (image name and full argv) and exits with 0.
#include "tools/demo/demo_log.h"

int main(int argc, char** argv) {
  platform::SetProcessArgs(argc, argv);
  demo::Record({{"event", "start"}, {"argv", demo::Args(argc, argv)}});
  return 0;
}
