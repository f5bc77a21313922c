// The Win32 calls the toolkit's Windows host makes, behind plain types:
// the toolkit's own headers name window styles and messages themselves, so
// <windows.h> stays in win32_calls_win.cc alone.
#pragma once

#include <string>

namespace ui::win32 {

// The primary screen's size in pixels and pixels per inch; false without a
// screen DC.
bool PrimaryScreen(int* width, int* height, double* dpi_x, double* dpi_y);
// MessageBoxW with an OK button, UTF-8 texts.
void MessageBoxOk(const std::string& caption, const std::string& text);
// MessageBoxW with OK and Cancel: 1 OK, -1 Cancel, 0 closed otherwise.
int MessageBoxOkCancel(const std::string& caption, const std::string& text);
// FindWindowW by class, then shown normally and raised; false when none.
bool ShowWindowOfClass(const std::string& class_name);

}  // namespace ui::win32
