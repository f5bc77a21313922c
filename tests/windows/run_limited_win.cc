// velnora-run-limited PROGRAM [ARGS...]: runs a program with the limited
// (unelevated) token linked to this process's elevated one, as an
// administrator's program runs before it asks to elevate, waits for it and
// ends with its exit code. Wine starts every program elevated and keeps no
// security descriptor on files, so an elevated installer there finds
// nothing that only administrators can change; the scenarios under wine
// start the installer through this instead.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/windows/start_and_wait_win.h"

int main(int argc, char** argv) {
  platform::SetProcessArgs(argc, argv);
  const std::vector<std::string>& args = platform::ProcessArgs();
  if (args.size() < 2) {
    std::fputs("usage: velnora-run-limited PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  HANDLE self = nullptr;
  TOKEN_LINKED_TOKEN linked{};
  DWORD size = 0;
  HANDLE limited = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &self) ||
      !GetTokenInformation(self, TokenLinkedToken, &linked, sizeof(linked), &size) ||
      !DuplicateTokenEx(linked.LinkedToken, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary,
                        &limited)) {
    std::fprintf(stderr, "velnora-run-limited: no limited token (error %lu)\n", GetLastError());
    return 125;
  }
  const int code =
      test::StartAndWait("velnora-run-limited", limited, std::vector<std::string>(args.begin() + 1, args.end()));
  CloseHandle(limited);
  return code;
}
