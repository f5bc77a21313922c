// The DPI-change message of Windows sent to a window of this process, for
// velnora-window-dpi-probe (kept apart from the toolkit's headers, whose
// Windows-style names the system's macros would replace).
#pragma once

#include <string>

namespace test {

// The client size (device pixels) of this process's window of that class,
// as "WxH"; empty when there is none.
std::string OwnWindowClientSize(const char* class_name);

// Tells this process's window of that class that its DPI is now dpi, with
// a suggested rectangle (the size scaled by dpi over the window's DPI, the
// same centre, not above or left of the screen's corner), as WM_DPICHANGED; then returns
// "dpi DPI at X,Y client WxH" of the window as it is after. Empty when
// there is no such window.
std::string SendDpiChange(const char* class_name, unsigned dpi);

}  // namespace test
