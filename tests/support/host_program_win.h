// A Linux helper program (the devserver, the collector) running beside a
// Windows test program under wine. wine can start a Linux program but gives
// no handle on it (no process id, exit code or pipe), so the program is
// started by the starter that cmake/windows/wine-run.sh runs on the host
// (tests/support/host_starter.cc), reached on loopback through
// VELNORA_HOST_STARTER ("127.0.0.1:PORT:TOKEN"). The same surface as
// BackgroundProgram: its output read line by line up to a deadline, waited
// for with a bound, stopped (SIGTERM, then SIGKILL) or killed when it goes
// out of scope. Paths the two sides share are translated with wine's own
// mapping of drives to host folders.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/output_lines.h"

namespace test {

class HostProgram {
 public:
  // argv[0] is the name of a program of the Linux build.
  explicit HostProgram(std::vector<std::string> argv) {
    const char* where = std::getenv("VELNORA_HOST_STARTER");
    if (!where || !*where) {
      error_ = "VELNORA_HOST_STARTER is not set (cmake/windows/wine-run.sh sets it)";
      std::fprintf(stderr, "HostProgram: %s\n", error_.c_str());
      return;
    }
    const std::string spec = where;
    const size_t c1 = spec.find(':'), c2 = spec.find(':', c1 + 1);
    if (c1 == std::string::npos || c2 == std::string::npos) {
      error_ = "VELNORA_HOST_STARTER is malformed";
      return;
    }
    static const bool winsock = [] {
      WSADATA data;
      return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!winsock) return;
    sock_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sock_ == INVALID_SOCKET) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(std::atoi(spec.substr(c1 + 1, c2 - c1 - 1).c_str())));
    inet_pton(AF_INET, spec.substr(0, c1).c_str(), &addr.sin_addr);
    if (connect(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      error_ = "cannot reach the starter at " + spec.substr(0, c2);
      Close();
      return;
    }
    std::string request = spec.substr(c2 + 1) + "\n" + std::to_string(argv.size()) + "\n";
    for (const std::string& a : argv) request += a + "\n";
    if (!Send(request)) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pid_ <= 0 && sock_ != INVALID_SOCKET && ReadSome(deadline)) {
    }
    if (pid_ <= 0) std::fprintf(stderr, "HostProgram: %s: %s\n", argv[0].c_str(), error_.c_str());
  }
  // Kills a program that is still running (the starter kills it when the
  // connection closes).
  ~HostProgram() { Close(); }
  HostProgram(const HostProgram&) = delete;
  HostProgram& operator=(const HostProgram&) = delete;

  bool started() const { return pid_ > 0; }
  // The host's process id.
  int pid() const { return pid_; }
  // Why it could not be started.
  const std::string& error() const { return error_; }
  // Everything it wrote to standard output so far.
  const std::string& output() const { return text_; }

  // Reads lines until one starts with prefix and returns it; the lines
  // before it are passed over. nullopt when the time is up or the output
  // ended first.
  std::optional<std::string> WaitForLine(const std::string& prefix, int timeout_ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (std::optional<std::string> line = NextLineStartingWith(text_, &cursor_, prefix)) return line;
      if (exited_ || !ReadSome(deadline)) return std::nullopt;
    }
  }

  // Waits for the exit, reading its output meanwhile; the exit code, or
  // nullopt on a time-out or a signal.
  std::optional<int> Wait(int timeout_ms = 10000) {
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!exited_ && ReadSome(deadline)) {
    }
    if (exited_ && code_ >= 0) return code_;
    return std::nullopt;
  }

  // SIGTERM, then waits up to timeout_ms and kills it after that. The exit
  // code when it ended by itself, nullopt otherwise.
  std::optional<int> Stop(int timeout_ms = 5000) {
    if (pid_ <= 0) return std::nullopt;
    if (!exited_) Send("t\n");
    const std::optional<int> code = Wait(timeout_ms);
    if (!exited_) {
      Send("k\n");
      Wait(5000);
      Close();
      return std::nullopt;
    }
    return code;
  }

  // A path of this machine as the host names it, and back.
  static std::string HostPathOf(const std::filesystem::path& path) {
    using ToUnix = char*(__cdecl*)(const wchar_t*);
    const auto to_unix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!to_unix) return std::string();
    char* unix_path = to_unix(std::filesystem::absolute(path).wstring().c_str());
    if (!unix_path) return std::string();
    std::string out = unix_path;
    HeapFree(GetProcessHeap(), 0, unix_path);
    return out;
  }
  static std::filesystem::path LocalPathOf(const std::string& host_path) {
    using ToDos = wchar_t*(__cdecl*)(const char*);
    const auto to_dos = reinterpret_cast<ToDos>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (!to_dos) return std::filesystem::path();
    wchar_t* dos = to_dos(host_path.c_str());
    if (!dos) return std::filesystem::path();
    std::filesystem::path out(dos);
    HeapFree(GetProcessHeap(), 0, dos);
    return out;
  }

 private:
  bool Send(const std::string& bytes) {
    size_t done = 0;
    while (sock_ != INVALID_SOCKET && done < bytes.size()) {
      const int n = send(sock_, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
      if (n <= 0) {
        Close();
        return false;
      }
      done += static_cast<size_t>(n);
    }
    return sock_ != INVALID_SOCKET;
  }

  void Close() {
    if (sock_ != INVALID_SOCKET) closesocket(sock_);
    sock_ = INVALID_SOCKET;
  }

  // Takes what the starter sent until the deadline and reads its frames:
  // "p PID", "o LEN" + LEN bytes, "x CODE", "e WHY". False when nothing
  // more will come (the time is up or the connection ended).
  bool ReadSome(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      if (ParseFrames()) return true;
      if (sock_ == INVALID_SOCKET) return false;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      fd_set read_set;
      FD_ZERO(&read_set);
      FD_SET(sock_, &read_set);
      timeval tv{static_cast<long>(left / 1000), static_cast<long>(left % 1000 * 1000)};
      if (select(0, &read_set, nullptr, nullptr, &tv) <= 0) return false;
      char buf[65536];
      const int n = recv(sock_, buf, sizeof buf, 0);
      if (n <= 0) {
        Close();
        if (!exited_ && pid_ > 0) error_ = "the starter closed the connection";
        return ParseFrames();
      }
      in_.append(buf, static_cast<size_t>(n));
    }
  }

  // Consumes every whole frame in in_; true when one was consumed.
  bool ParseFrames() {
    bool any = false;
    for (;;) {
      const size_t nl = in_.find('\n');
      if (nl == std::string::npos || nl < 1) return any;
      const char kind = in_[0];
      const std::string value = in_.substr(2, nl > 2 ? nl - 2 : 0);
      if (kind == 'o') {
        const size_t len = static_cast<size_t>(std::strtoull(value.c_str(), nullptr, 10));
        if (in_.size() < nl + 1 + len) return any;
        text_.append(in_, nl + 1, len);
        in_.erase(0, nl + 1 + len);
      } else {
        if (kind == 'p') pid_ = std::atoi(value.c_str());
        if (kind == 'x') {
          exited_ = true;
          code_ = std::atoi(value.c_str());
        }
        if (kind == 'e') error_ = value;
        in_.erase(0, nl + 1);
      }
      any = true;
    }
  }

  SOCKET sock_ = INVALID_SOCKET;
  int pid_ = -1;
  bool exited_ = false;
  int code_ = -1;
  std::string error_;
  std::string in_;
  std::string text_;
  size_t cursor_ = 0;
};

}  // namespace test
