// The window layer in Windows terms: CWindowWnd (create, centre, run
// modally, close with a code, resize, minimise) and WindowImplBase, the base
// of every skinned window: it loads the window's layout from the skin,
// draws it, drags it by its caption rows, and hands "click", "timer" and
// posted notifications to the window's Notify on the window's thread. The
// screen behind it is the backend's (SDL2 on this platform).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/paint_manager.h"

namespace ui {

class CWindowWnd;
using HWND = CWindowWnd*;
using UINT = unsigned int;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
inline constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr WPARAM SC_MINIMIZE = 0xF020;
inline constexpr WPARAM SC_RESTORE = 0xF120;

class WindowBackend;

class CWindowWnd {
 public:
  CWindowWnd();
  virtual ~CWindowWnd();
  CWindowWnd(const CWindowWnd&) = delete;
  CWindowWnd& operator=(const CWindowWnd&) = delete;

  HWND GetHWND() { return backend_ ? this : nullptr; }
  // Creates the window (hidden unless WS_VISIBLE). cx/cy of 0 take the
  // layout's size. nullptr when no window could be made.
  HWND Create(HWND parent, std::string_view title, DWORD style, DWORD ex_style,
              int x = CW_USEDEFAULT, int y = CW_USEDEFAULT, int cx = 0, int cy = 0);
  void SetIcon(UINT resource_id);
  void CenterWindow();
  void ShowWindow(bool show = true);
  // Runs a modal loop on the calling thread until Close; returns Close's
  // code. The owner given to Create takes no input meanwhile.
  int ShowModal();
  // Ends the modal loop with the code and hides the window; it is destroyed
  // when the loop returns (or with the object when no loop runs).
  void Close(int code = 1);
  // Resizes the client area (layout units) and lays the tree out again.
  void ResizeClient(int cx, int cy);
  // WM_SYSCOMMAND with SC_MINIMIZE or SC_RESTORE, WM_CLOSE.
  LRESULT SendMessage(UINT msg, WPARAM wparam = 0, LPARAM lparam = 0);
  // Brings the window to the front and gives it the keyboard.
  void BringToForeground();
  std::string GetTitle() const;
  bool IsOpen() const { return backend_ != nullptr; }

  CPaintManagerUI& GetPaintManager() { return m_PaintManager; }

 protected:
  virtual std::string_view GetWindowClassName() const = 0;
  // Called once the window exists, before its first frame is drawn: loads
  // the tree. False ends the process (the layout-load failure).
  virtual bool OnCreate() { return true; }
  // The window's backend was destroyed.
  virtual void OnFinalMessage(HWND) {}

  CPaintManagerUI m_PaintManager;

 private:
  friend class WindowBackend;
  std::unique_ptr<WindowBackend> backend_;
  CWindowWnd* parent_ = nullptr;
};

class WindowImplBase : public CWindowWnd, public INotifyUI {
 public:
  ~WindowImplBase() override;

 protected:
  virtual std::string GetSkinFolder() = 0;
  virtual std::string GetSkinFile() = 0;
  // Runs once the layout tree is built and attached.
  virtual void InitWindow() {}
  void Notify(TNotifyUI& msg) override;

 private:
  bool OnCreate() override;
};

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
// Writes the line on stderr and in the log, flushes the log and ends the
// process with the exit code.
[[noreturn]] void FatalExit(const std::string& line, int code);
// Shows a plain message box (built-in layout, nothing read from the skin)
// with one button and waits until it is closed.
void ShowSystemMessageBox(const std::string& caption, const std::string& text);
// Finds a top-level window of another process by its window class and
// shows it normally, raised; false when there is none (or no display).
bool ShowWindowOfClass(std::string_view class_name);

}  // namespace ui
