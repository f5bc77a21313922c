// A program running beside a test or a benchmark: started without a shell,
// its standard output read line by line up to a deadline, waited for with a
// bound, and stopped (SIGTERM, then SIGKILL) or killed when it goes out of
// scope. Servers announce themselves with a first line ("listening ...").
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/output_lines.h"
#include "tests/support/process.h"

namespace test {

class BackgroundProgram {
 public:
  // argv[0] is an absolute path or a program name in BinDir(); err is where
  // its standard error goes (Streams::kInherit, Streams::kNull or a descriptor).
  explicit BackgroundProgram(std::vector<std::string> argv, int err = Streams::kInherit) {
    int out[2];
    if (pipe2(out, O_CLOEXEC)) return;
    pid_ = Spawn(std::move(argv), {.out = out[1], .err = err});
    close(out[1]);
    out_ = out[0];
  }
  // Kills a program that is still running.
  ~BackgroundProgram() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Everything it wrote to standard output so far.
  const std::string& output() const { return text_; }

  // Reads lines until one starts with prefix and returns it; the lines
  // before it are passed over. nullopt when the time is up or the output
  // ended first.
  std::optional<std::string> WaitForLine(const std::string& prefix, int timeout_ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (std::optional<std::string> line = NextLineStartingWith(text_, &cursor_, prefix)) return line;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return std::nullopt;
    }
  }

  // Waits for the exit, reading its output meanwhile; the exit code, or
  // nullopt on a time-out or a signal.
  std::optional<int> Wait(int timeout_ms = 10000) {
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (!exited_) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          exited_ = true;
          status_ = status;
          while (ReadSome(100)) {
          }
        }
      }
      if (exited_) {
        if (WIFEXITED(status_)) return WEXITSTATUS(status_);
        return std::nullopt;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      if (!ReadSome(50)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // SIGTERM, then waits up to timeout_ms and kills it after that. The exit
  // code when it ended by itself, nullopt otherwise.
  std::optional<int> Stop(int timeout_ms = 5000) {
    if (pid_ <= 0) return std::nullopt;
    if (!exited_) kill(pid_, SIGTERM);
    const std::optional<int> code = Wait(timeout_ms);
    if (!exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      exited_ = true;
      return std::nullopt;
    }
    return code;
  }

  // User plus system CPU time the program used so far, in clock ticks.
  long CpuTicks() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos) return -1;
    std::istringstream fields(stat.substr(paren + 2));
    std::string f;
    long utime = 0;
    long stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
      if (i == 14) utime = std::stol(f);
      if (i == 15) stime = std::stol(f);
    }
    return utime + stime;
  }

 private:
  bool ReadSome(int timeout_ms) {
    if (out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) {
      close(out_);
      out_ = -1;
      return false;
    }
    text_.append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
  int status_ = 0;
  std::string text_;
  size_t cursor_ = 0;
};

}  // namespace test
