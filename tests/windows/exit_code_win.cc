// velnora-exit-code PROGRAM [ARGS...]: runs a program, waits for it and
// ends with its exit code as Windows records it, so that the host sees how
// it ended. A program that crashes under wine has wine's debugger started
// for it, and the host status of such a program's own wine process is not
// its exit code: it reads 0 in some runs, which would pass a test program
// that crashed. A code whose low byte is 0 (all the host sees of it) ends
// this one with 255. The test programs run under wine through this.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/wide_text_win.h"

int main(int argc, char** argv) {
  platform::SetProcessArgs(argc, argv);
  const std::vector<std::string>& args = platform::ProcessArgs();
  if (args.size() < 2) {
    std::fputs("usage: velnora-exit-code PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  std::wstring program = platform::Widen(args[1]);
  std::wstring command =
      platform::Widen(platform::BuildParameters(std::vector<std::string>(args.begin() + 1, args.end())));
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "velnora-exit-code: cannot start %s (error %lu)\n", args[1].c_str(), GetLastError());
    return 126;
  }
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  if (!GetExitCodeProcess(pi.hProcess, &code)) code = 1;
  CloseHandle(pi.hProcess);
  if (code != 0 && (code & 0xFF) == 0) return 255;
  return static_cast<int>(code);
}
