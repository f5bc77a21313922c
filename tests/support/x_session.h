// Window tests as a person uses the windows: a private X server (Xvfb,
// started with -displayfd so parallel tests never collide), programs
// started in the background and read line by line, real pointer clicks and
// keys through xdotool, and screenshots with ImageMagick's import.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"

namespace test {

// A program running beside the test, its stdout read line by line.
class BackgroundProgram {
 public:
  explicit BackgroundProgram(std::vector<std::string> argv) {
    std::string path = argv.at(0);
    if (path.empty() || path[0] != '/') path = (BinDir() / path).string();
    int out[2];
    if (pipe2(out, O_CLOEXEC)) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    if (posix_spawn(&pid_, path.c_str(), &fa, nullptr, cargv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    out_ = out[0];
  }
  ~BackgroundProgram() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& output() const { return text_; }

  // Reads lines until one starts with prefix and returns it; the lines
  // before it are passed over.
  std::optional<std::string> WaitForLine(const std::string& prefix, int timeout_ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      for (size_t end; (end = text_.find('\n', cursor_)) != std::string::npos;) {
        std::string line = text_.substr(cursor_, end - cursor_);
        cursor_ = end + 1;
        if (line.rfind(prefix, 0) == 0) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return std::nullopt;
    }
  }

  // Waits for the exit; the exit code, or nullopt on a time-out or a signal.
  std::optional<int> Wait(int timeout_ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        while (ReadSome(100)) {
        }
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return std::nullopt;
      }
      ReadSome(50);
    }
    return std::nullopt;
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
  std::string text_;
  size_t cursor_ = 0;
};

// A private X server for one test; DISPLAY points to it while it lives.
// The session it stands for has no session bus, and says so with an address
// that fails at once: without one, the first program to ask for the bus
// (SDL at start-up, GTK) forks dbus-launch's autolaunch helper, and a fork
// taken while other threads hold the sanitizer allocator's lock can leave
// that child hung and the window never shown.
class XServer {
 public:
  explicit XServer(const std::string& screen = "1280x800x24") {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC)) return;
    const std::string fd_text = std::to_string(fds[1]);
    std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", fd_text, "-screen", "0", screen,
                                     "-nolisten", "tcp", "-noreset"};
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The write end must survive exec in the server only.
    posix_spawn_file_actions_adddup2(&fa, fds[1], fds[1]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, cargv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (pid_ > 0 && poll(&p, 1, 10000) > 0) {
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) return;
    display_ = ":" + number;
    if (const char* old = std::getenv("DISPLAY")) old_display_ = old;
    setenv("DISPLAY", display_.c_str(), 1);
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) old_bus_ = old;
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velnora-test-session-bus", 1);
  }
  ~XServer() {
    if (!display_.empty()) {
      if (old_display_) setenv("DISPLAY", old_display_->c_str(), 1);
      else unsetenv("DISPLAY");
      if (old_bus_) setenv("DBUS_SESSION_BUS_ADDRESS", old_bus_->c_str(), 1);
      else unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::optional<std::string> old_display_;
  std::optional<std::string> old_bus_;
};

inline ProgramResult Xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/xdotool");
  return RunProgram(args, {}, 30);
}

struct WindowGeometry {
  std::string id;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Waits until a visible window whose property (xdotool's "--name" or
// "--classname") is exactly value is mapped, and returns where it is.
inline std::optional<WindowGeometry> WaitForWindowWith(const std::string& property, const std::string& value,
                                                      int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    const ProgramResult found = Xdotool({"search", "--onlyvisible", property, "^" + value + "$"});
    std::istringstream ids(found.out);
    std::string id;
    if (ids >> id) {
      const ProgramResult geo = Xdotool({"getwindowgeometry", "--shell", id});
      WindowGeometry g;
      g.id = id;
      std::istringstream lines(geo.out);
      for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int v = std::atoi(line.c_str() + eq + 1);
        if (key == "X") g.x = v;
        else if (key == "Y") g.y = v;
        else if (key == "WIDTH") g.width = v;
        else if (key == "HEIGHT") g.height = v;
      }
      if (g.width > 0) return g;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

// Waits for a window by its exact title.
inline std::optional<WindowGeometry> WaitForWindow(const std::string& title, int timeout_ms = 10000) {
  return WaitForWindowWith("--name", title, timeout_ms);
}

// Waits for a window by its exact class name.
inline std::optional<WindowGeometry> WaitForWindowClass(const std::string& class_name, int timeout_ms = 10000) {
  return WaitForWindowWith("--classname", class_name, timeout_ms);
}

// A real pointer click at a point of the screen.
inline void ClickAt(int x, int y) {
  Xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
  Xdotool({"click", "1"});
}

// Saves the whole screen as a PNG.
inline bool Screenshot(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  return RunProgram({"/usr/bin/import", "-window", "root", path.string()}, {}, 30).exit_code == 0;
}

// Where screenshots of a test run are kept: the build's test output folder.
inline std::filesystem::path ScreenshotDir() { return BinDir().parent_path() / "test-output" / "screens"; }

}  // namespace test
