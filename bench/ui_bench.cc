// Window toolkit figures: skin opened and a layout parsed; a full repaint of
// the main layout at 664 x 580 against the partial repaints when only the
// progress bar or the progress text moves; and, on an X display, process
// start to the first frame of the message box and of the main layout on
// the screen, with the CPU time the process used by then (which a busy
// machine disturbs less than the wall time) and the load average.
//
//   ui_bench paint                  (no display needed)
//   ui_bench first-frame [RUNS]     (needs DISPLAY; starts velnora-box)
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
#include "tests/support/background_program.h"
#include "ui/backend/offscreen.h"
#include "ui/paint_manager.h"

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
  ui::Bitmap frame = ui::RenderFrame(pm, 1.0);  // warms the picture cache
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
    ui::Bitmap s = ui::RenderFrame(pm, 2.0);
  });
  std::printf("whole frame at scale 2 (1328x1160): %.3f ms\n", x2_ms);
  return 0;
}

struct FirstFrameRun {
  double wall_ms = -1;  // spawn to the "first-frame" line
  double cpu_ms = -1;   // CPU time of the whole process by then (user + system)
};

// Starts velnora-box with the arguments and times its "first-frame" line.
FirstFrameRun FirstFrameOnce(const std::string& box, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {box};
  argv.insert(argv.end(), args.begin(), args.end());
  setenv("VELNORA_UI_REPORT_FIRST_FRAME", "1", 1);
  FirstFrameRun run;
  const auto t0 = Clock::now();
  test::BackgroundProgram program(argv);
  if (!program.started()) std::abort();
  if (program.WaitForLine("first-frame", 10000)) {
    run.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    run.cpu_ms = static_cast<double>(program.CpuTicks()) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  program.Stop(10000);
  return run;
}

double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? -1 : sum / static_cast<double>(v.size());
}

// The load of the machine beside a figure: the 1-minute load average.
double LoadAverage() {
  double load[1] = {-1};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

int FirstFrame(int runs) {
  if (!std::getenv("DISPLAY")) {
    std::fputs("ui_bench first-frame: needs an X display (DISPLAY)\n", stderr);
    return 2;
  }
  const std::string box =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "velnora-box").string();
  struct Window {
    const char* what;
    std::vector<std::string> args;
  } windows[] = {
      {"the message box", {"message", "下载提示", "检测到有另一安装进程运行中。", "确认", ""}},
      {"the main layout", {"window", "velnor_install_ui.xml"}},
  };
  for (const Window& w : windows) {
    FirstFrameOnce(box, w.args);  // warms the page cache
    const double load_before = LoadAverage();
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int i = 0; i < runs; ++i) {
      const FirstFrameRun r = FirstFrameOnce(box, w.args);
      if (r.wall_ms < 0) {
        std::fputs("ui_bench first-frame: the window never reported its first frame\n", stderr);
        return 1;
      }
      wall.push_back(r.wall_ms);
      cpu.push_back(r.cpu_ms);
    }
    std::sort(wall.begin(), wall.end());
    std::printf("process start to first frame of %s on the screen: median %.1f ms, min %.1f, max %.1f over %d runs "
                "(goal <= 150 ms); CPU time by then: median %.0f ms, mean %.1f ms; load average %.2f -> %.2f\n",
                w.what, Median(wall), wall.front(), wall.back(), runs, Median(cpu), Mean(cpu), load_before,
                LoadAverage());
  }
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
