// The parts of the toolkit's Windows host the start-up and the silent-only
// front end use: the screen's facts, the system message box and the fatal
// exit. Windows, canvas and boxes over the skin come with the next step.
#include <cstdio>
#include <cstdlib>

#include "common/logger.h"
#include "ui/win32_calls_win.h"
#include "ui/backend/desktop.h"
#include "ui/window/load_failure.h"

namespace ui {

std::optional<ScreenMetrics> PrimaryScreenMetrics() {
  ScreenMetrics m;
  if (!win32::PrimaryScreen(&m.width, &m.height, &m.dpi_x, &m.dpi_y)) return std::nullopt;
  return m;
}

void ShowSystemMessageBox(const std::string& caption, const std::string& text) {
  win32::MessageBoxOk(caption, text);
}

bool ShowWindowOfClass(std::string_view class_name) { return win32::ShowWindowOfClass(std::string(class_name)); }

// Seam for the Windows window host: the skin archive is read by the windows,
// which this build does not have yet; the bytes stay in the module's
// resources until then.
bool CPaintManagerUI::SetResourceZip(const void* data, size_t size) { return data != nullptr && size > 0; }

[[noreturn]] void FatalExit(const std::string& line, int code) {
  std::fprintf(stderr, "VelnoraInstaller: %s\n", line.c_str());
  std::fflush(stderr);
  common::Log("{}", line);
  common::Logger::Instance().Stop();
  std::_Exit(code);
}

}  // namespace ui
