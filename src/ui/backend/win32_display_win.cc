// The desktop facts of the Windows backend: the display scale from the
// monitor's DPI, the primary screen, and the windows of other processes by
// class.
#include <cmath>
#include <cstdlib>

#include "platform/wide_text_win.h"
#include "ui/backend/desktop.h"
#include "ui/backend/win32_display_win.h"

#include <windows.h>

namespace ui {
namespace backend {

double SnapScale(double s) {
  static const double kSteps[] = {1.0, 1.25, 1.5, 2.0};
  double best = 1.0;
  for (double step : kSteps)
    if (std::abs(step - s) < std::abs(best - s)) best = step;
  return best;
}

double ScaleForDpi(unsigned dpi) {
  if (const char* env = std::getenv("VELNORA_UI_SCALE"); env && *env) return SnapScale(std::atof(env));
  return SnapScale(dpi > 0 ? dpi / 96.0 : 1.0);
}

unsigned PrimaryDpi() {
  HDC dc = GetDC(nullptr);
  if (!dc) return 96;
  const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
  ReleaseDC(nullptr, dc);
  return dpi > 0 ? static_cast<unsigned>(dpi) : 96;
}

}  // namespace backend

// Windows always has a desktop to show a window on.
bool DisplayAvailable() { return true; }

double DisplayScale() {
  static const double scale = backend::ScaleForDpi(backend::PrimaryDpi());
  return scale;
}

std::optional<ScreenMetrics> PrimaryScreenMetrics() {
  HDC dc = GetDC(nullptr);
  if (!dc) return std::nullopt;
  ScreenMetrics m;
  m.width = GetSystemMetrics(SM_CXSCREEN);
  m.height = GetSystemMetrics(SM_CYSCREEN);
  m.dpi_x = GetDeviceCaps(dc, LOGPIXELSX);
  m.dpi_y = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(nullptr, dc);
  return m;
}

bool ShowWindowOfClass(std::string_view class_name) {
  const std::wstring name = platform::Widen(class_name);
  HWND window = FindWindowW(name.c_str(), nullptr);
  if (!window) return false;
  ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOWNORMAL);
  SetForegroundWindow(window);
  return true;
}

}  // namespace ui
