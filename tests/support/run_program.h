// Runs a built program (found in VELNORA_BIN_DIR or beside the test binary)
// with an argv, no shell, and collects its exit status and output. A program
// that has not finished (or left its output open to a child) in time (200 s
// by default) is described on stderr (its threads' wait points and, with gdb
// at hand, their stacks) and killed, so that a hang shows where it waits
// instead of running into the test's time-out.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace test {

struct ProgramResult {
  int exit_code = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

inline ProgramResult RunProgram(std::vector<std::string> argv, const std::string& input = {}, int limit_seconds = 200);

// What a program that runs too long waits for: each thread's name, state
// and kernel wait point, and its children; then the program is killed.
inline void DescribeHang(pid_t pid, const std::string& path, int seconds, std::string* err) {
  namespace fs = std::filesystem;
  auto read = [](const fs::path& p) {
    std::ifstream in(p);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  };
  std::string text = "RunProgram: " + path + " (pid " + std::to_string(pid) + ") still running after " +
                     std::to_string(seconds) + " s\n";
  const std::string stat = read("/proc/" + std::to_string(pid) + "/stat");
  if (const size_t paren = stat.rfind(')'); paren != std::string::npos && stat.compare(paren, 4, ") Z ") == 0) {
    text += "  it has exited, but another process still holds its output open\n";
  }
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    text += "  thread " + task.path().filename().string() + " " + read(task.path() / "comm") + " wchan=" +
            read(task.path() / "wchan") + " children=[" + read(task.path() / "children") + "]\n";
    const std::string stack = read(task.path() / "stack");
    if (!stack.empty()) text += stack + "\n";
  }
  std::fputs(text.c_str(), stderr);
  *err += text;
  if (fs::exists("/usr/bin/gdb")) {
    const ProgramResult bt = RunProgram({"/usr/bin/gdb", "-batch", "-p", std::to_string(pid), "-ex",
                                         "thread apply all bt"}, {}, 60);
    std::fputs(bt.out.c_str(), stderr);
    *err += bt.out;
  }
  kill(pid, SIGKILL);
}

// argv[0] is a program name in BinDir() or an absolute path.
inline ProgramResult RunProgram(std::vector<std::string> argv, const std::string& input, int limit_seconds) {
  ProgramResult r;
  std::string path = argv.at(0);
  if (path.empty() || path[0] != '/') path = (BinDir() / path).string();
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return r;
  argv[0] = path;
  const pid_t pid = Spawn(std::move(argv), {.in = in[0], .out = out[1], .err = err[1]});
  const int rc = pid > 0 ? 0 : -1;
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc == 0 && !input.empty()) {
    (void)!write(in[1], input.data(), input.size());
  }
  close(in[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
  while (open_fds > 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      if (rc == 0) DescribeHang(pid, path, limit_seconds, &r.err);
      break;
    }
    if (poll(fds, 2, 1000) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  if (rc != 0) return r;
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  return r;
}

}  // namespace test
