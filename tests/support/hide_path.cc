// velnora-hide-path PATH -- PROGRAM [ARGS...]: runs PROGRAM (an absolute
// path) in a mount namespace of its own where the file PATH is covered by
// /dev/null, as on a machine without that program (the window tests: no
// folder picker). Needs root.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
    std::fprintf(stderr, "usage: velnora-hide-path PATH -- PROGRAM [ARGS...]\n");
    return 2;
  }
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("/dev/null", argv[1], nullptr, MS_BIND, nullptr) != 0) {
    std::perror("velnora-hide-path");
    return 2;
  }
  execv(argv[3], argv + 3);
  std::perror("velnora-hide-path: exec");
  return 127;
}
