// What the desktop gives the toolkit, as this build's backend answers it
// (SDL2 and X11 here): native windows for the window layer, and the facts
// about the display the installer reads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/window_host.h"

namespace ui {

// A hidden native window showing manager, or nullptr with error set when
// there is no display or no window can be made. The fonts start loading.
std::unique_ptr<WindowHost> CreateWindowHost(CPaintManagerUI& manager, const WindowHostParams& params,
                                             std::string* error);
// The display could be opened (a window can be shown).
bool DisplayAvailable();
// Layout units to device pixels on this display: VELNORA_UI_SCALE when set
// (1, 1.25, 1.5, 2), else the desktop's Xft.dpi / 96 rounded to those steps.
double DisplayScale();
// The primary screen as GetSystemMetrics(SM_CXSCREEN / SM_CYSCREEN) and the
// screen DC's GetDeviceCaps(LOGPIXELSX / LOGPIXELSY) give it: the default X
// screen's size in pixels and its pixels per inch across and down; nullopt
// when there is no display.
struct ScreenMetrics {
  int width = 0, height = 0;
  double dpi_x = 0, dpi_y = 0;
};
std::optional<ScreenMetrics> PrimaryScreenMetrics();
// Finds a top-level window of another process by its window class and
// shows it normally, raised; false when there is none (or no display).
bool ShowWindowOfClass(std::string_view class_name);

}  // namespace ui
