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
#include "platform/wide_text_win.h"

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
  std::wstring program = platform::Widen(args[1]);
  std::wstring command =
      platform::Widen(platform::BuildParameters(std::vector<std::string>(args.begin() + 1, args.end())));
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessAsUserW(limited, program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &si, &pi)) {
    std::fprintf(stderr, "velnora-run-limited: cannot start %s (error %lu)\n", args[1].c_str(), GetLastError());
    return 126;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  return static_cast<int>(code);
}
