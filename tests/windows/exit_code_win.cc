// velnora-exit-code PROGRAM [ARGS...]: runs a program, waits for it and
// ends with its exit code as Windows records it, so that the host sees how
// it ended. A program that crashes under wine has wine's debugger started
// for it, and the host status of such a program's own wine process is not
// its exit code: it reads 0 in some runs, which would pass a test program
// that crashed. The test programs run under wine through this.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/windows/start_and_wait_win.h"

int main(int argc, char** argv) {
  platform::SetProcessArgs(argc, argv);
  const std::vector<std::string>& args = platform::ProcessArgs();
  if (args.size() < 2) {
    std::fputs("usage: velnora-exit-code PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  return test::StartAndWait("velnora-exit-code", nullptr, std::vector<std::string>(args.begin() + 1, args.end()));
}
