// velnora-fault-process IMAGE: makes a running program crash from outside,
// as a fault in one of its own threads would: a thread is started in it at
// address 0, so the program takes a real access violation that nothing of
// its own handles (its unhandled-exception filter is called, then it ends).
// Every process of that image name (case-insensitive, other than this one)
// gets it; each one's end is waited for (at most 60 s) and printed as
// "pid PID exit 0xCODE". Exit code 0 when at least one was made to crash
// and each ended, 1 when none runs, 2 on a usage or system error.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/wide_text_win.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: velnora-fault-process IMAGE\n", stderr);
    return 2;
  }
  const std::wstring image = platform::Widen(argv[1]);
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "velnora-fault-process: no process list (error %lu)\n", GetLastError());
    return 2;
  }
  std::vector<DWORD> pids;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID != GetCurrentProcessId() && lstrcmpiW(entry.szExeFile, image.c_str()) == 0)
      pids.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  if (pids.empty()) {
    std::fprintf(stderr, "velnora-fault-process: no %s runs\n", argv[1]);
    return 1;
  }
  int failures = 0;
  for (DWORD pid : pids) {
    HANDLE process = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                                     PROCESS_VM_READ | PROCESS_VM_WRITE | SYNCHRONIZE,
                                 FALSE, pid);
    if (!process) {
      std::fprintf(stderr, "velnora-fault-process: cannot open %lu (error %lu)\n", pid, GetLastError());
      ++failures;
      continue;
    }
    HANDLE thread = CreateRemoteThread(process, nullptr, 0, nullptr, nullptr, 0, nullptr);
    if (!thread) {
      std::fprintf(stderr, "velnora-fault-process: no thread in %lu (error %lu)\n", pid, GetLastError());
      ++failures;
    } else {
      CloseHandle(thread);
      DWORD code = 0;
      if (WaitForSingleObject(process, 60000) != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &code)) {
        std::fprintf(stderr, "velnora-fault-process: %lu did not end\n", pid);
        ++failures;
      } else {
        std::printf("pid %lu exit 0x%lx\n", pid, code);
      }
    }
    CloseHandle(process);
  }
  std::fflush(stdout);
  return failures == 0 ? 0 : 2;
}
