// The installer's windows, timed as a person meets them on an X display:
//
//   window_bench first-frame [RUNS]  process start (the double-click) to the
//       start card on the screen, each run in a fresh prefix whose services
//       point at a closed loopback port (network excluded), against the
//       toolkit's own bare window of the same layout (velnora-box) measured
//       in the same run.
//   window_bench download-cpu [SECONDS]  CPU time of the window's thread
//       while the installing card follows a throttled download from the
//       devserver, in per cent of one core, against the whole process.
//   window_bench click-latency [CLICKS]  during the same throttled download,
//       real clicks on the installing card's close button, sent by the
//       bench itself through the X server's XTest extension: the time from
//       the moment the X server has taken the button press (XSync returned)
//       to the window's click report in its log, then the quit question is
//       answered "取消" and the install goes on.
//
// All start their own Xvfb.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/registry.h"
#include "tests/support/devserver.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_prefix.h"
#include "tests/support/x_session.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr char kProductKey[] = "SOFTWARE\\Morvane\\Velnora";

void SetString(const std::string& name, const std::string& value) {
  platform::reg::CreateKey(platform::Hive::kLocalMachine, kProductKey);
  platform::reg::SetValue(platform::Hive::kLocalMachine, kProductKey, name, platform::RegValue::String(value));
}

// Every service of the maker at a closed loopback port.
void CloseServices() {
  for (const char* name : {"ApiHost", "ApiTestHost", "LogHost", "LogTestHost"}) SetString(name, "https://127.0.0.1:9");
  SetString("TelemetryHost", "127.0.0.1");
  platform::reg::SetValue(platform::Hive::kLocalMachine, kProductKey, "TelemetryPort", platform::RegValue::Qword(9));
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// Milliseconds from the start of argv to its "first-frame" line; the
// program is then ended by end(pid).
template <typename End>
double FirstFrameMs(std::vector<std::string> argv, End end) {
  setenv("VELNORA_UI_REPORT_FIRST_FRAME", "1", 1);
  const auto t0 = Clock::now();
  test::BackgroundProgram p(std::move(argv));
  unsetenv("VELNORA_UI_REPORT_FIRST_FRAME");
  const bool shown = p.WaitForLine("first-frame", 30000).has_value();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  end(p);
  return shown ? ms : -1;
}

void EndInstaller(test::BackgroundProgram& p) {
  test::RunProgram({"velnora-ipc", "send", "10008", "50002", "{\"code\":3}", "--global"});
  if (!p.Wait(20000)) std::fputs("installer did not end after the control message\n", stderr);
}

int FirstFrame(int runs) {
  test::XServer x;
  if (!x.ok()) return 2;
  std::vector<double> installer;
  std::vector<double> box;
  for (int i = 0; i <= runs; ++i) {
    test::TempPrefix prefix;
    CloseServices();
    const double ms = FirstFrameMs({"VelnoraInstaller.exe", "--disable-self-update=1"}, EndInstaller);
    const double peer = FirstFrameMs({"velnora-box", "window", "velnor_install_ui.xml"},
                                     [](test::BackgroundProgram&) {});
    if (ms < 0 || peer < 0) {
      std::fputs("a window never reported its first frame\n", stderr);
      return 1;
    }
    if (i == 0) continue;  // warms the page cache
    installer.push_back(ms);
    box.push_back(peer);
  }
  const double m = Median(installer);
  const double b = Median(box);
  fmt::print("double-click to the start card on screen: median {:.1f} ms (min {:.1f}, max {:.1f}) over {} runs; "
             "goal <= 200 ms\n",
             m, *std::min_element(installer.begin(), installer.end()),
             *std::max_element(installer.begin(), installer.end()), runs);
  fmt::print("bare window of the same layout (velnora-box): median {:.1f} ms; installer / bare = {:.2f}\n", b, m / b);
  return 0;
}

// Clock ticks one thread of a process used so far.
long ThreadTicks(int pid, int tid) {
  std::ifstream in(fmt::format("/proc/{}/task/{}/stat", pid, tid));
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos) return -1;
  std::istringstream fields(stat.substr(paren + 2));
  std::string f;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14 || i == 15) ticks += std::stol(f);
  }
  return ticks;
}

// The installer started with its window on a throttled download: one store
// package of about 64 MiB served at 2 MB/s, so the download outlasts the
// measurement. "/S" starts the install without the agreement click.
struct ThrottledInstall {
  test::TempPrefix prefix;
  test::Devserver server{{"--rate-limit", "2000000"}};
  std::unique_ptr<test::BackgroundProgram> installer;

  bool Start() {
    CloseServices();
    if (!server.ok()) return false;
    const fs::path package = server.content_dir() / "velnora.7z";
    test::RunProgram({"velnora-mkpkg", "--type", "store", "--version", "5.1.0.10", "--random-padding", "64m",
                      "--out", package.string()}, {}, 300);
    std::ofstream(server.content_dir() / "components.json")
        << R"({"version":"5.1.0.10","components":[{"name":"velnora","type":1,"version":"5.1.0.10","file":"velnora.7z"}]})";
    SetString("ApiHost", server.https_base());
    SetString("TrustedCaFile", "Z:" + server.ca());
    setenv("VELNORA_UI_REPORT_FIRST_FRAME", "1", 1);
    installer = std::make_unique<test::BackgroundProgram>(
        std::vector<std::string>{"VelnoraInstaller.exe", "--disable-self-update=1", "/S"});
    unsetenv("VELNORA_UI_REPORT_FIRST_FRAME");
    return installer->WaitForLine("first-frame", 30000).has_value();
  }
};

int DownloadCpu(int seconds) {
  test::XServer x;
  if (!x.ok()) return 2;
  ThrottledInstall run;
  if (!run.Start()) return 1;
  test::BackgroundProgram& p = *run.installer;
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the download is under way
  const long hz = sysconf(_SC_CLK_TCK);
  const long thread0 = ThreadTicks(p.pid(), p.pid());
  const long process0 = p.CpuTicks();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const long thread1 = ThreadTicks(p.pid(), p.pid());
  const long process1 = p.CpuTicks();
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  EndInstaller(p);
  if (thread0 < 0 || thread1 < 0) {
    std::fputs("the installer ended before the measurement did\n", stderr);
    return 1;
  }
  const double window = 100.0 * static_cast<double>(thread1 - thread0) / static_cast<double>(hz) / wall;
  const double process = 100.0 * static_cast<double>(process1 - process0) / static_cast<double>(hz) / wall;
  fmt::print("window thread during a 2 MB/s download: {:.2f} % of one core over {:.1f} s; goal <= 5 %\n", window, wall);
  fmt::print("whole installer process meanwhile: {:.2f} % of one core; window / process = {:.2f}\n", process,
             process > 0 ? window / process : 0.0);
  return 0;
}

// Pointer input made by the X server itself (XTest), as a person's mouse
// makes it: no helper process stands between the bench's clock and the
// server.
class FakePointer {
 public:
  FakePointer() : display_(XOpenDisplay(nullptr)) {
    int event = 0, error = 0, major = 0, minor = 0;
    if (display_ && !XTestQueryExtension(display_, &event, &error, &major, &minor)) {
      XCloseDisplay(display_);
      display_ = nullptr;
    }
  }
  ~FakePointer() {
    if (display_) XCloseDisplay(display_);
  }
  FakePointer(const FakePointer&) = delete;
  FakePointer& operator=(const FakePointer&) = delete;

  bool ok() const { return display_ != nullptr; }

  // Moves the pointer to the screen point and waits until the server has
  // moved it.
  void MoveTo(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
  }
  // Presses the left button; returns once the server has taken the press.
  Clock::time_point Press() {
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XSync(display_, False);
    return Clock::now();
  }
  void Release() {
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
  }
  void ClickAt(int x, int y) {
    MoveTo(x, y);
    Press();
    Release();
  }

 private:
  Display* display_;
};

// Times from the button press at the server to the first log line (after
// the log's size at the start) holding text; -1 when none comes in 10 s.
double ClickToLogMs(FakePointer& pointer, const fs::path& log, int x, int y, const std::string& text) {
  std::error_code ec;
  const auto offset = fs::file_size(log, ec);
  pointer.MoveTo(x, y);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a person's pointer rests before the press
  const auto t0 = pointer.Press();
  pointer.Release();
  while (Clock::now() - t0 < std::chrono::seconds(10)) {
    std::ifstream in(log, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(ec ? 0 : offset));
    const std::string added((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (added.find(text) != std::string::npos) {
      return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(250));
  }
  return -1;
}

bool WindowShown(const std::string& class_name) {
  return test::Xdotool({"search", "--onlyvisible", "--classname", "^" + class_name + "$"}).exit_code == 0;
}

int ClickLatency(int clicks) {
  test::XServer x;
  if (!x.ok()) return 2;
  FakePointer pointer;
  if (!pointer.ok()) {
    std::fputs("the X server has no XTest extension\n", stderr);
    return 2;
  }
  ThrottledInstall run;
  if (!run.Start()) return 1;
  const auto w = test::WaitForWindowClass("velnora_install");
  if (!w) return 1;
  const fs::path log = platform::HostPath(platform::TempPath() + "Morvane\\Velnora\\velnora_install.log");
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the download is under way
  std::vector<double> ms;
  for (int i = 0; i < clicks; ++i) {
    // close_btn sits at 634,16 (16 x 16) on the installing card.
    const double t = ClickToLogMs(pointer, log, w->x + 642, w->y + 24,
                                  "report dt_clck, card installing_card, element close_btn");
    const auto box = test::WaitForWindowClass("velnora_install_messagebox");
    if (t < 0 || !box) {
      fmt::print(stderr, "click {} was not answered ({})\n", i + 1, t < 0 ? "no click report" : "no quit question");
      return 1;
    }
    ms.push_back(t);
    // "取消" on the quit question (centred at 391,187): the install goes on.
    pointer.ClickAt(box->x + 391, box->y + 187);
    int n = 0;
    for (; n < 250 && WindowShown("velnora_install_messagebox"); ++n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (n == 250) {
      fmt::print(stderr, "the quit question of click {} stayed open after \"取消\"\n", i + 1);
      return 1;
    }
  }
  EndInstaller(*run.installer);
  const long within = std::count_if(ms.begin(), ms.end(), [](double v) { return v <= 100; });
  fmt::print("button press at the X server to the window's click report during a 2 MB/s download: median {:.2f} ms "
             "(min {:.2f}, max {:.2f}), {} of {} within 100 ms\n",
             Median(ms), *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()), within,
             ms.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "first-frame") return FirstFrame(argc > 2 ? std::atoi(argv[2]) : 10);
  if (mode == "download-cpu") return DownloadCpu(argc > 2 ? std::atoi(argv[2]) : 10);
  if (mode == "click-latency") return ClickLatency(argc > 2 ? std::atoi(argv[2]) : 20);
  std::fputs("usage: window_bench first-frame [RUNS] | download-cpu [SECONDS] | click-latency [CLICKS]\n", stderr);
  return 2;
}
