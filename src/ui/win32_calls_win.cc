/*
 * Wraps the few user32 and GDI calls the toolkit needs, converting UTF-8 text to UTF-16 on the way
 * in and reducing handles and result codes to plain values.
 */
#include "ui/win32_calls_win.h"

#include <windows.h>

namespace ui::win32 {
namespace {

std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  // The length is passed explicitly, so n excludes a terminator; wstring adds its own for c_str().
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

}  // namespace

bool PrimaryScreen(int* width, int* height, double* dpi_x, double* dpi_y) {
  HDC dc = GetDC(nullptr);
  // Without a DC the four outputs are left untouched.
  if (!dc) return false;
  *width = GetSystemMetrics(SM_CXSCREEN);
  *height = GetSystemMetrics(SM_CYSCREEN);
  *dpi_x = GetDeviceCaps(dc, LOGPIXELSX);
  *dpi_y = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(nullptr, dc);
  return true;
}

void MessageBoxOk(const std::string& caption, const std::string& text) {
  MessageBoxW(nullptr, Wide(text).c_str(), Wide(caption).c_str(), MB_OK | MB_ICONINFORMATION);
}

int MessageBoxOkCancel(const std::string& caption, const std::string& text) {
  switch (MessageBoxW(nullptr, Wide(text).c_str(), Wide(caption).c_str(), MB_OKCANCEL | MB_ICONINFORMATION)) {
    case IDOK: return 1;
    case IDCANCEL: return -1;
    // MessageBoxW returns 0 when it fails, for instance when no box could be created.
    default: return 0;
  }
}

bool ShowWindowOfClass(const std::string& class_name) {
  HWND window = FindWindowW(Wide(class_name).c_str(), nullptr);
  if (!window) return false;
  ShowWindow(window, SW_SHOWNORMAL);
  SetForegroundWindow(window);
  return true;
}

}  // namespace ui::win32
