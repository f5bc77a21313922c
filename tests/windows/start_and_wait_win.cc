#include "tests/windows/start_and_wait_win.h"

#include <cstdio>

#include "platform/process.h"
#include "platform/wide_text_win.h"

namespace test {

int StartAndWait(const char* tool, HANDLE token, const std::vector<std::string>& args) {
  std::wstring program = platform::Widen(args[0]);
  std::wstring command = platform::Widen(platform::BuildParameters(args));
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  const BOOL started =
      token ? CreateProcessAsUserW(token, program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &si, &pi)
            : CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  if (!started) {
    std::fprintf(stderr, "%s: cannot start %s (error %lu)\n", tool, args[0].c_str(), GetLastError());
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

}  // namespace test
