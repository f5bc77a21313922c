// Toasts on Windows through the notification area: a balloon of the
// installer's notification icon (NIF_INFO), which Windows 10 and later show
// as a toast with the system's sound. The icon lives on a hidden window of
// its own thread-free kind (no messages are handled) until the process ends.
#include <windows.h>
#include <shellapi.h>

#include <fmt/format.h>

#include <mutex>

#include "common/logger.h"
#include "toast/toast.h"

namespace toast {
namespace {

constexpr char kProductDisplayName[] = "MorvaneQovira";
constexpr int kIconResource = 101;

std::mutex g_mu;  // guards g_icon
NOTIFYICONDATAW* g_icon = nullptr;

std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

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

// Adds the notification icon once; false when the shell has no
// notification area.
bool Initialise() {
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
  Copy(icon->szTip, Wide(ToastAppName()));
  if (!Shell_NotifyIconW(NIM_ADD, icon)) {
    delete icon;
    DestroyWindow(window);
    return false;
  }
  icon->uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, icon);
  g_icon = icon;
  std::atexit(RemoveIcon);
  return true;
}

std::once_flag g_once;
bool g_initialised = false;

}  // namespace

std::string ToastAppName() { return fmt::format("{}安装器", kProductDisplayName); }

void ShowToast(const std::string& title, const std::string& text) {
  std::call_once(g_once, [] { g_initialised = Initialise(); });
  if (!g_initialised) {
    Log("WinToast::initialize fail");
    return;
  }
  std::lock_guard<std::mutex> lock(g_mu);
  NOTIFYICONDATAW balloon = *g_icon;
  balloon.uFlags = NIF_INFO;
  balloon.dwInfoFlags = NIIF_INFO;
  Copy(balloon.szInfoTitle, Wide(title));
  Copy(balloon.szInfo, Wide(text));
  if (!Shell_NotifyIconW(NIM_MODIFY, &balloon)) Log("showToast fail");
}

}  // namespace toast
