// Window toolkit figures: skin opened and a layout parsed; a full repaint of
// the main layout at 664 x 580 against the partial repaints when only the
// progress bar or the progress text moves; and, on an X display, process
// start to the first frame of a window on the screen.
//
//   ui_bench paint                  (no display needed)
//   ui_bench first-frame [RUNS]     (needs DISPLAY; starts velnora-box)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/resource.h"
#include "ui/paint_manager.h"
#include "ui/painter.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Milliseconds per call, the median of runs.
double TimeMs(int runs, const std::function<void()>& fn) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    fn();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return Median(ms);
}

int Paint() {
  const auto zip = platform::FindModuleResource("ZIPRES", 102);
  const double load_ms = TimeMs(50, [&] {
    ui::CPaintManagerUI pm;
    ui::CPaintManagerUI::SetResourceZip(zip.data(), zip.size());
    if (!pm.LoadLayout("velnor_install_ui.xml")) std::abort();
    pm.TakeDirty();
  });
  std::printf("skin opened + main layout parsed and laid out: %.3f ms (goal <= 10 ms)\n", load_ms);

  ui::CPaintManagerUI pm;
  pm.LoadLayout("velnor_install_ui.xml");
  pm.SetClientSize({664, 580});
  pm.FindControl("main_card")->SetBkImage("img/bkg_custom_install.png");
  pm.FindControl("install_start_card")->SetVisible(false);
  pm.FindControl("custom_install_card")->SetVisible(true);
  pm.FindControl("installing_card")->SetVisible(true);
  cairo_surface_t* frame = ui::RenderFrame(pm, 1.0);  // warms the picture cache
  const ui::RECT all{0, 0, 664, 580};
  const double full_ms = TimeMs(200, [&] { ui::PaintRegion(pm, frame, 1.0, all); });
  std::printf("full repaint, main layout at 664x580: %.3f ms (goal <= 4 ms)\n", full_ms);

  auto* bar = pm.FindControl<ui::CProgressUI>("installing_progress");
  auto* label = pm.FindControl<ui::CLabelUI>("installing_precent_label");
  int value = 0;
  ui::RECT bar_dirty;
  const double bar_ms = TimeMs(200, [&] {
    bar->SetValue(value = (value + 1) % 100);
    bar_dirty = pm.TakeDirty();
    ui::PaintRegion(pm, frame, 1.0, bar_dirty);
  });
  ui::RECT label_dirty;
  const double label_ms = TimeMs(200, [&] {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f%% 正在下载Qovira组件，请稍后...", (value = (value + 1) % 100) + 0.5);
    label->SetText(text);
    label_dirty = pm.TakeDirty();
    ui::PaintRegion(pm, frame, 1.0, label_dirty);
  });
  // What one step of the bar (50 to 51 per cent) repaints.
  bar->SetValue(50);
  pm.TakeDirty();
  bar->SetValue(51);
  bar_dirty = pm.TakeDirty();
  std::printf("progress bar moves: %.3f ms, one step repaints %dx%d (%.2fx faster than a full repaint)\n", bar_ms,
              bar_dirty.width(), bar_dirty.height(), full_ms / bar_ms);
  std::printf("progress text changes: %.3f ms, repainting %dx%d (%.2fx faster than a full repaint)\n", label_ms,
              label_dirty.width(), label_dirty.height(), full_ms / label_ms);
  const double x2_ms = TimeMs(50, [&] {
    cairo_surface_t* s = ui::RenderFrame(pm, 2.0);
    cairo_surface_destroy(s);
  });
  std::printf("whole frame at scale 2 (1328x1160): %.3f ms\n", x2_ms);
  cairo_surface_destroy(frame);
  return 0;
}

// Starts velnora-box on the main layout and times the "first-frame" line.
double FirstFrameMs(const std::string& box) {
  int out[2];
  if (pipe2(out, O_CLOEXEC)) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<std::string> argv = {box, "window", "velnor_install_ui.xml"};
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  setenv("VELNORA_UI_REPORT_FIRST_FRAME", "1", 1);
  pid_t pid = -1;
  const auto t0 = Clock::now();
  if (posix_spawn(&pid, box.c_str(), &fa, nullptr, cargv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  std::string text;
  double ms = -1;
  pollfd p{out[0], POLLIN, 0};
  while (poll(&p, 1, 10000) > 0) {
    char buf[256];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.find("first-frame\n") != std::string::npos) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      break;
    }
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(out[0]);
  return ms;
}

int FirstFrame(int runs) {
  if (!std::getenv("DISPLAY")) {
    std::fputs("ui_bench first-frame: needs an X display (DISPLAY)\n", stderr);
    return 2;
  }
  const std::string box =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "velnora-box").string();
  FirstFrameMs(box);  // warms the page cache
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const double v = FirstFrameMs(box);
    if (v < 0) {
      std::fputs("ui_bench first-frame: the window never reported its first frame\n", stderr);
      return 1;
    }
    ms.push_back(v);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("process start to first frame of the main layout on the screen: median %.1f ms, min %.1f, max %.1f "
              "over %d runs (goal <= 150 ms)\n",
              Median(ms), ms.front(), ms.back(), runs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "paint";
  if (mode == "paint") return Paint();
  if (mode == "first-frame") return FirstFrame(argc > 2 ? std::atoi(argv[2]) : 20);
  std::fputs("usage: ui_bench paint | first-frame [RUNS]\n", stderr);
  return 2;
}
