// The Win32 window host: one borderless pop-up window per window, drawn
// from a premultiplied 32-bit frame through the GDI+ canvas; a modal loop
// that sleeps in GetMessageW and wakes for input, timers (SetTimer) and
// posted tasks (PostMessageW).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "platform/wide_text_win.h"
#include "ui/backend/desktop.h"
#include "ui/backend/gdiplus_canvas_win.h"
#include "ui/backend/win32_display_win.h"

#include <windowsx.h>

namespace ui::backend {
namespace {

constexpr UINT kWakeMessage = WM_APP + 1;

class Win32WindowHost;

std::map<::HWND, Win32WindowHost*>& Windows() {
  static std::map<::HWND, Win32WindowHost*> map;  // window thread only
  return map;
}

LRESULT CALLBACK WindowProc(::HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// One window class per class name, registered on first use.
bool RegisterClassOnce(const std::wstring& name) {
  static std::vector<std::wstring> registered;
  if (std::find(registered.begin(), registered.end(), name) != registered.end()) return true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = &WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = name.c_str();
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  registered.push_back(name);
  return true;
}

void RepaintAll();

class Win32WindowHost final : public WindowHost {
 public:
  Win32WindowHost(CPaintManagerUI& manager, std::string title, double scale)
      : manager_(manager), title_(std::move(title)), scale_(scale) {}

  ~Win32WindowHost() override {
    if (hwnd_) {
      Windows().erase(hwnd_);
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      DestroyWindow(hwnd_);
    }
    FreeFrame();
  }

  void Attach(::HWND hwnd) {
    hwnd_ = hwnd;
    Windows()[hwnd] = this;
  }
  ::HWND hwnd() const { return hwnd_; }
  CPaintManagerUI& manager() const { return manager_; }
  double scale() const { return scale_; }

  // IWindowHost
  void OnInvalidate() override {}
  void StartTimer(int key, unsigned period_ms) override {
    ::SetTimer(hwnd_, static_cast<UINT_PTR>(static_cast<unsigned>(key)) + 1, period_ms, nullptr);
  }
  void StopTimer(int key) override { ::KillTimer(hwnd_, static_cast<UINT_PTR>(static_cast<unsigned>(key)) + 1); }
  // Any thread: the message waits in the window thread's queue; a window
  // already gone lets the post fail, which costs nothing.
  void Wake() override { PostMessageW(hwnd_, kWakeMessage, 0, 0); }

  // WindowHost
  void SetIcon(unsigned resource_id) override {
    HINSTANCE module = GetModuleHandleW(nullptr);
    auto load = [&](int metric_x, int metric_y) {
      return static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(resource_id), IMAGE_ICON,
                                           GetSystemMetrics(metric_x), GetSystemMetrics(metric_y), 0));
    };
    if (HICON big = load(SM_CXICON, SM_CYICON)) SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    if (HICON small = load(SM_CXSMICON, SM_CYSMICON))
      SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  }

  void Center() override {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &info)) return;
    const ::RECT& work = info.rcWork;
    const SIZE client = manager_.GetClientSize();
    const int w = Device(client.cx);
    const int h = Device(client.cy);
    SetWindowPos(hwnd_, nullptr, work.left + (work.right - work.left - w) / 2,
                 work.top + (work.bottom - work.top - h) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void Show(bool show) override { ShowWindow(hwnd_, show ? SW_SHOW : SW_HIDE); }

  void BringToForeground() override {
    if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
    ShowWindow(hwnd_, SW_SHOW);
    SetForegroundWindow(hwnd_);
    SetFocus(hwnd_);
  }

  void Minimize() override { ShowWindow(hwnd_, SW_MINIMIZE); }
  void Restore() override { ShowWindow(hwnd_, SW_RESTORE); }
  std::string GetTitle() const override { return title_; }

  int RunModal(WindowHost* owner_host) override {
    auto* owner = static_cast<Win32WindowHost*>(owner_host);
    const bool owner_was_enabled = owner && IsWindowEnabled(owner->hwnd());
    if (owner) EnableWindow(owner->hwnd(), FALSE);
    ShowWindow(hwnd_, SW_SHOW);
    Repaint();
    BringToForeground();
    RepaintAll();
    MSG msg;
    while (!closing_) {
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got <= 0) {
        if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      while (!closing_ && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
          PostQuitMessage(static_cast<int>(msg.wParam));
          closing_ = true;
          break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      RepaintAll();
    }
    // The owner takes input again before this window hides, so the system
    // activates it rather than another program's window.
    if (owner && IsWindow(owner->hwnd()) && owner_was_enabled) {
      EnableWindow(owner->hwnd(), TRUE);
      SetForegroundWindow(owner->hwnd());
    }
    ShowWindow(hwnd_, SW_HIDE);
    return close_code_;
  }

  void Close(int code) override {
    closing_ = true;
    close_code_ = code;
    // Wake the loop in case the close came from a posted task.
    Wake();
  }

  void Resize(int cx, int cy) override {
    manager_.SetClientSize({cx, cy});
    Place(nullptr);
  }

  // The window moved to a monitor of another DPI (or that monitor's DPI
  // changed): the layout stays in its units, the device pixels per unit
  // follow the new DPI, and the window goes where the system suggests with
  // the layout's size at the new scale (the suggestion's own size when the
  // scale is exactly dpi / 96), drawn again at once.
  void OnDpiChanged(unsigned dpi, const ::RECT& suggested) {
    const double scale = backend::ScaleForDpi(dpi);
    if (scale == scale_) {
      SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return;
    }
    scale_ = scale;
    const POINT at{suggested.left, suggested.top};
    Place(&at);
    InvalidateRect(hwnd_, nullptr, FALSE);
    Repaint();
  }

  int Device(int units) const { return static_cast<int>(std::lround(units * scale_)); }

  // Sizes the window (and its round corners) to the client size at the
  // current scale, at the given top-left corner or where it is; the frame is
  // drawn again whole.
  void Place(const POINT* at) {
    const SIZE client = manager_.GetClientSize();
    const int w = Device(client.cx);
    const int h = Device(client.cy);
    SetWindowPos(hwnd_, nullptr, at ? at->x : 0, at ? at->y : 0, w, h,
                 (at ? 0 : SWP_NOMOVE) | SWP_NOZORDER | SWP_NOACTIVATE);
    const SIZE round = manager_.window().round_corner;
    if (round.cx > 0 || round.cy > 0) {
      // A region's round corners are given by the ellipse's size.
      SetWindowRgn(hwnd_, CreateRoundRectRgn(0, 0, w + 1, h + 1, Device(round.cx) * 2 + 1, Device(round.cy) * 2 + 1),
                   TRUE);
    }
    FreeFrame();
  }

  // Paints what changed into the frame and puts it on the screen.
  void Repaint() override {
    const SIZE client = manager_.GetClientSize();
    RECT dirty = manager_.TakeDirty();
    if (!frame_) {
      if (!MakeFrame(Device(client.cx), Device(client.cy))) return;
      dirty = {0, 0, client.cx, client.cy};
    }
    if (dirty.empty() || !manager_.GetRoot()) return;
    {
      GdiplusCanvas canvas(bits_, frame_w_, frame_h_, scale_);
      manager_.Paint(canvas, dirty);
    }
    ::RECT device{static_cast<int>(std::floor(dirty.left * scale_)), static_cast<int>(std::floor(dirty.top * scale_)),
                  static_cast<int>(std::ceil(dirty.right * scale_)) + 1,
                  static_cast<int>(std::ceil(dirty.bottom * scale_)) + 1};
    InvalidateRect(hwnd_, &device, FALSE);
    UpdateWindow(hwnd_);
  }

  // WM_PAINT: copies the frame to the window.
  void Present() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    if (!frame_) {
      EndPaint(hwnd_, &ps);
      return Repaint();
    }
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, frame_);
    const ::RECT& r = ps.rcPaint;
    BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, mem, r.left, r.top, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
    EndPaint(hwnd_, &ps);
    if (!first_frame_shown_) {
      first_frame_shown_ = true;
      if (std::getenv("VELNORA_UI_REPORT_FIRST_FRAME")) {
        std::printf("first-frame\n");
        std::fflush(stdout);
      }
    }
  }

  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp) {
    const double s = scale_;
    auto x = [&] { return static_cast<int>(GET_X_LPARAM(lp) / s); };
    auto y = [&] { return static_cast<int>(GET_Y_LPARAM(lp) / s); };
    switch (msg) {
      case WM_PAINT: Present(); return 0;
      case WM_ERASEBKGND: return 1;
      case WM_DPICHANGED: OnDpiChanged(LOWORD(wp), *reinterpret_cast<const ::RECT*>(lp)); return 0;
      case WM_NCHITTEST: {
        POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        ScreenToClient(hwnd_, &p);
        if (manager_.IsCaptionAt(static_cast<int>(p.x / s), static_cast<int>(p.y / s))) return HTCAPTION;
        return HTCLIENT;
      }
      case WM_TIMER: manager_.OnTimer(static_cast<int>(wp - 1)); return 0;
      case kWakeMessage: manager_.DispatchPosted(); return 0;
      case WM_MOUSEMOVE:
        if (!tracking_) {
          TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, hwnd_, 0};
          tracking_ = TrackMouseEvent(&track) != FALSE;
        }
        manager_.OnMouseMove(x(), y());
        return 0;
      case WM_MOUSELEAVE:
        tracking_ = false;
        manager_.OnMouseLeave();
        return 0;
      case WM_LBUTTONDOWN:
      case WM_LBUTTONDBLCLK:
        SetCapture(hwnd_);
        manager_.OnMouseDown(x(), y());
        return 0;
      case WM_LBUTTONUP:
        if (GetCapture() == hwnd_) ReleaseCapture();
        manager_.OnMouseUp(x(), y());
        return 0;
      case WM_KEYDOWN:
        switch (wp) {
          case VK_TAB: manager_.OnKey((GetKeyState(VK_SHIFT) < 0) ? Key::kShiftTab : Key::kTab); return 0;
          case VK_SPACE: manager_.OnKey(Key::kSpace); return 0;
          case VK_RETURN: manager_.OnKey(Key::kEnter); return 0;
          case VK_ESCAPE: manager_.OnKey(Key::kEscape); return 0;
          default: break;
        }
        break;
      case WM_CLOSE:
        // The system's close (Alt+F4, the taskbar) asks as Esc does.
        if (IsWindowEnabled(hwnd_)) manager_.OnKey(Key::kEscape);
        return 0;
      default: break;
    }
    return DefWindowProcW(hwnd_, msg, wp, lp);
  }

 private:
  bool MakeFrame(int w, int h) {
    if (w <= 0 || h <= 0) return false;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;  // top-down rows
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    frame_ = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits_, nullptr, 0);
    if (!frame_) return false;
    frame_w_ = w;
    frame_h_ = h;
    return true;
  }

  void FreeFrame() {
    if (frame_) DeleteObject(frame_);
    frame_ = nullptr;
    bits_ = nullptr;
  }

  CPaintManagerUI& manager_;
  std::string title_;
  double scale_;
  ::HWND hwnd_ = nullptr;
  HBITMAP frame_ = nullptr;
  void* bits_ = nullptr;
  int frame_w_ = 0;
  int frame_h_ = 0;
  bool tracking_ = false;
  bool closing_ = false;
  int close_code_ = 0;
  bool first_frame_shown_ = false;
};

LRESULT CALLBACK WindowProc(::HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* host = reinterpret_cast<Win32WindowHost*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!host) return DefWindowProcW(hwnd, msg, wp, lp);
  return host->Handle(msg, wp, lp);
}

void RepaintAll() {
  std::vector<Win32WindowHost*> windows;
  for (auto& [hwnd, w] : Windows()) windows.push_back(w);
  for (Win32WindowHost* w : windows)
    if (std::any_of(Windows().begin(), Windows().end(), [w](const auto& e) { return e.second == w; })) w->Repaint();
}

}  // namespace
}  // namespace ui::backend

namespace ui {

std::unique_ptr<WindowHost> CreateWindowHost(CPaintManagerUI& manager, const WindowHostParams& params,
                                             std::string* error) {
  if (!backend::StartGdiplus()) {
    *error = "cannot draw the installer window (GDI+ did not start)";
    return nullptr;
  }
  const std::wstring class_name = platform::Widen(params.class_name.empty() ? "velnora_window" : params.class_name);
  if (!backend::RegisterClassOnce(class_name)) {
    *error = "cannot register the window class (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  auto* parent = static_cast<backend::Win32WindowHost*>(params.parent);
  const std::wstring title = platform::Widen(params.title);
  // A pop-up with the minimise box: no frame of its own, a taskbar button
  // that minimises and restores it.
  ::HWND hwnd = CreateWindowExW(parent ? 0 : WS_EX_APPWINDOW, class_name.c_str(), title.c_str(),
                                WS_POPUP | WS_MINIMIZEBOX | WS_SYSMENU | WS_CLIPCHILDREN,
                                params.x.value_or(CW_USEDEFAULT), params.y.value_or(CW_USEDEFAULT), 16, 16,
                                parent ? parent->hwnd() : nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) {
    *error = "cannot create a window (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  UINT dpi = 0;
  // GetDpiForWindow exists from Windows 10 (1607); earlier systems and wine
  // without it use the screen's DPI.
  using GetDpiForWindowFn = UINT(WINAPI*)(::HWND);
  if (auto fn = reinterpret_cast<GetDpiForWindowFn>(
          reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow"))))
    dpi = fn(hwnd);
  const double scale = std::getenv("VELNORA_UI_SCALE") || dpi == 0 ? DisplayScale() : backend::ScaleForDpi(dpi);
  auto host = std::make_unique<backend::Win32WindowHost>(manager, std::string(params.title), scale);
  host->Attach(hwnd);
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(host.get()));
  return host;
}

}  // namespace ui
