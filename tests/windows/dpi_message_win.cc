#include "tests/windows/dpi_message_win.h"

#include <windows.h>

#include <algorithm>

namespace test {
namespace {

::HWND OwnWindow(const char* class_name) {
  for (::HWND w = FindWindowExA(nullptr, nullptr, class_name, nullptr); w;
       w = FindWindowExA(nullptr, w, class_name, nullptr)) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == GetCurrentProcessId()) return w;
  }
  return nullptr;
}

std::string ClientSize(::HWND w) {
  ::RECT r{};
  GetClientRect(w, &r);
  return std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

// The window's DPI (GetDpiForWindow, Windows 10 1607 and later; 96 before).
UINT DpiOf(::HWND w) {
  using GetDpiForWindowFn = UINT(WINAPI*)(::HWND);
  auto fn = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const UINT dpi = fn ? fn(w) : 0;
  return dpi ? dpi : 96;
}

}  // namespace

std::string OwnWindowClientSize(const char* class_name) {
  ::HWND w = OwnWindow(class_name);
  return w ? ClientSize(w) : std::string();
}

std::string SendDpiChange(const char* class_name, unsigned dpi) {
  ::HWND w = OwnWindow(class_name);
  if (!w) return {};
  const int old_dpi = static_cast<int>(DpiOf(w));
  ::RECT now{};
  GetWindowRect(w, &now);
  const LONG width = MulDiv(now.right - now.left, static_cast<int>(dpi), old_dpi);
  const LONG height = MulDiv(now.bottom - now.top, static_cast<int>(dpi), old_dpi);
  const LONG left = std::max<LONG>(0, (now.left + now.right - width) / 2);
  const LONG top = std::max<LONG>(0, (now.top + now.bottom - height) / 2);
  ::RECT suggested{left, top, left + width, top + height};
  SendMessageW(w, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
  ::RECT placed{};
  GetWindowRect(w, &placed);
  return "dpi " + std::to_string(dpi) + " at " + std::to_string(placed.left) + "," + std::to_string(placed.top) +
         " client " + ClientSize(w);
}

}  // namespace test
