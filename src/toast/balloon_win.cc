#include "toast/balloon_win.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/wide_text_win.h"
#include "toast/toast.h"

namespace toast {
namespace {

constexpr int kIconResource = 101;

std::mutex g_mu;  // guards g_icon
NOTIFYICONDATAW* g_icon = nullptr;

template <size_t N>
void Copy(wchar_t (&out)[N], const std::wstring& text) {
  const size_t n = std::min(text.size(), N - 1);
  text.copy(out, n);
  out[n] = L'\0';
}

void RemoveIcon() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_icon) Shell_NotifyIconW(NIM_DELETE, g_icon);
}

bool AddIcon() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = instance;
  wc.lpszClassName = L"VelnoraToast";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (!window) return false;
  auto* icon = new NOTIFYICONDATAW{};
  icon->cbSize = sizeof(*icon);
  icon->hWnd = window;
  icon->uID = 1;
  icon->uFlags = NIF_ICON | NIF_TIP;
  icon->hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
  if (!icon->hIcon) icon->hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  Copy(icon->szTip, platform::Widen(ToastAppName()));
  if (!Shell_NotifyIconW(NIM_ADD, icon)) {
    delete icon;
    DestroyWindow(window);
    return false;
  }
  icon->uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, icon);
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_icon = icon;
  }
  std::atexit(RemoveIcon);
  return true;
}

}  // namespace

bool AddBalloonIcon() {
  static std::once_flag once;
  static bool added = false;
  std::call_once(once, [] { added = AddIcon(); });
  return added;
}

bool ShowBalloon(const std::string& title, const std::string& text) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (!g_icon) return false;
  NOTIFYICONDATAW balloon = *g_icon;
  balloon.uFlags = NIF_INFO;
  balloon.dwInfoFlags = NIIF_INFO;
  Copy(balloon.szInfoTitle, platform::Widen(title));
  Copy(balloon.szInfo, platform::Widen(text));
  return Shell_NotifyIconW(NIM_MODIFY, &balloon);
}

}  // namespace toast
