// A built program started beside a test that the test may end outright, as
// a crash or a power cut would: its standard output and error go to one
// file (or nowhere), it is killed with nothing to clean up (SIGKILL; on
// Windows TerminateProcess) and waited for with a bound. A program still
// running when its object goes out of scope is killed.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "tests/support/child_process_win.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/process.h"

namespace test {

class ChildProcess {
 public:
  // argv[0] is a program name in BinDir() or an absolute path; output, when
  // not empty, is the file that takes its standard output and error.
  explicit ChildProcess(std::vector<std::string> argv, const std::filesystem::path& output = {}) {
    int fd = Streams::kNull;
    if (!output.empty()) {
      fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) return;
    }
    pid_ = Spawn(std::move(argv), {.in = Streams::kNull, .out = fd, .err = fd});
    if (fd >= 0) close(fd);
  }
  ~ChildProcess() { Kill(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }

  // Ends it outright and waits for its end. True when the kill ended it;
  // false when it had already ended by itself (or never started).
  bool Kill() {
    if (pid_ <= 0 || ended_) return false;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    ended_ = true;
    if (WIFSIGNALED(status)) return true;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }

  // Waits up to limit. Its exit code when it ended by itself; nullopt when
  // it was killed (by Kill, or here at the end of the limit).
  std::optional<int> Wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return std::nullopt;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ended_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
        break;
      }
      if (std::chrono::steady_clock::now() > end) {
        Kill();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return exit_code_;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  std::optional<int> exit_code_;
};

}  // namespace test
#endif  // _WIN32

namespace test {

// Text a program wrote to its output file, with Windows line ends (a text
// mode stream's "\r\n") read as "\n".
inline std::string ReadProgramOutput(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace test
