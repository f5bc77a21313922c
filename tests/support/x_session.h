// Window tests as a person uses the windows: a private X server (Xvfb,
// started with -displayfd so parallel tests never collide), programs
// started in the background and read line by line, real pointer clicks and
// keys through xdotool, and screenshots with ImageMagick's import.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/background_program.h"
#include "tests/support/run_program.h"

namespace test {

// A private X server for one test; DISPLAY points to it while it lives.
// The session it stands for has no session bus, and says so with an address
// that fails at once: without one, the first program to ask for the bus
// (SDL at start-up, GTK) forks dbus-launch's autolaunch helper, and a fork
// taken while other threads hold the sanitizer allocator's lock can leave
// that child hung and the window never shown.
class XServer {
 public:
  explicit XServer(const std::string& screen = "1280x800x24")
      : server_({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                Streams::kNull) {
    // -displayfd 1: the server writes its display number as its first line.
    const std::optional<std::string> number = server_.WaitForLine("", 10000);
    if (!number || number->empty()) return;
    display_ = ":" + *number;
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
    server_.Stop(10000);
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  BackgroundProgram server_;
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

// Where the window with this id is on the screen (width 0 when it is gone).
inline WindowGeometry GeometryOf(const std::string& id) {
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
  return g;
}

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
      const WindowGeometry g = GeometryOf(id);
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

// One property of a window as xprop prints it ("NAME(TYPE) = ..."), empty
// when the window has none.
inline std::string WindowProperty(const WindowGeometry& w, const std::string& name) {
  const ProgramResult r = RunProgram({"/usr/bin/xprop", "-id", w.id, name}, {}, 30);
  return r.out.find("not found") == std::string::npos ? r.out : std::string();
}

// A real pointer click at a point of the screen. The pointer is moved only
// when it is elsewhere: xdotool's --sync waits for a motion, and a move to
// where the pointer already is makes none (it then waits about 15 s over a
// window before giving up).
inline void ClickAt(int x, int y) {
  const ProgramResult at = Xdotool({"getmouselocation", "--shell"});
  if (at.out.find("X=" + std::to_string(x) + "\n") == std::string::npos ||
      at.out.find("Y=" + std::to_string(y) + "\n") == std::string::npos) {
    Xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
  }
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
