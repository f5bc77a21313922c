// ChildProcess on Windows (tests/support/child_process.h): started with
// CreateProcessW, its output file handed over as its standard output and
// error, killed with TerminateProcess.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/wide_text_win.h"
#include "tests/support/process_win.h"

namespace test {

class ChildProcess {
 public:
  // argv[0] is a program name in BinDir() (".exe" added) or an absolute
  // path; output, when not empty, takes its standard output and error.
  explicit ChildProcess(std::vector<std::string> argv, const std::filesystem::path& output = {}) {
    if (argv.empty()) return;
    if (!std::filesystem::path(argv[0]).is_absolute()) argv[0] = (BinDir() / ProgramFile(argv[0])).string();
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const std::wstring out_name = output.empty() ? std::wstring(L"NUL") : output.wstring();
    HANDLE out = CreateFileW(out_name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out != INVALID_HANDLE_VALUE && in != INVALID_HANDLE_VALUE) {
      STARTUPINFOW si{};
      si.cb = sizeof si;
      si.dwFlags = STARTF_USESTDHANDLES;
      si.hStdInput = in;
      si.hStdOutput = out;
      si.hStdError = out;
      const std::wstring program = platform::Widen(argv[0]);
      std::wstring command = platform::Widen(platform::BuildParameters(argv));
      PROCESS_INFORMATION pi{};
      if (CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(pi.hThread);
        process_ = pi.hProcess;
      } else {
        // What a test that finds it not started cannot see otherwise.
        std::fprintf(stderr, "ChildProcess: cannot start %s (error %lu)\n", argv[0].c_str(), GetLastError());
      }
    } else {
      std::fprintf(stderr, "ChildProcess: cannot open its standard handles (error %lu)\n", GetLastError());
    }
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  }
  ~ChildProcess() {
    Kill();
    if (process_) CloseHandle(process_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return process_ != nullptr; }

  // Ends it outright and waits for its end. True when the kill ended it;
  // false when it had already ended by itself (or never started).
  bool Kill() {
    if (!process_ || ended_) return false;
    // TerminateProcess fails on a process that has already ended.
    const bool killed = TerminateProcess(process_, kKilledCode) != 0;
    WaitForSingleObject(process_, INFINITE);
    ended_ = true;
    if (!killed) exit_code_ = ExitCode();
    return killed;
  }

  // Waits up to limit. Its exit code when it ended by itself; nullopt when
  // it was killed (by Kill, or here at the end of the limit).
  std::optional<int> Wait(std::chrono::milliseconds limit) {
    if (!process_) return std::nullopt;
    if (!ended_) {
      if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0) {
        ended_ = true;
        exit_code_ = ExitCode();
      } else {
        Kill();
      }
    }
    return exit_code_;
  }

 private:
  // The exit code a killed program gets.
  static constexpr UINT kKilledCode = 0xDEAD;

  int ExitCode() const {
    DWORD code = 0;
    return GetExitCodeProcess(process_, &code) ? static_cast<int>(code) : -1;
  }

  HANDLE process_ = nullptr;
  bool ended_ = false;
  std::optional<int> exit_code_;
};

}  // namespace test
