// The window classes in Windows terms: CWindowWnd (create, centre, run
// modally, close with a code, resize, minimise) and WindowImplBase, the base
// of every skinned window: it loads the window's layout from the skin,
// binds the controls the window names, and hands "click", "timer" and
// posted notifications to the window's Notify on the window's thread. The
// native window behind it is a WindowHost of the build's backend.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "ui/paint_manager.h"
#include "ui/window_host.h"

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

class CWindowWnd {
 public:
  CWindowWnd();
  virtual ~CWindowWnd();
  CWindowWnd(const CWindowWnd&) = delete;
  CWindowWnd& operator=(const CWindowWnd&) = delete;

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
  bool IsOpen() const { return host_ != nullptr; }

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
  std::unique_ptr<WindowHost> host_;
  CWindowWnd* parent_ = nullptr;
};

class WindowImplBase : public CWindowWnd, public INotifyUI {
 public:
  ~WindowImplBase() override;

 protected:
  virtual std::string GetSkinFolder() = 0;
  virtual std::string GetSkinFile() = 0;
  // Names the controls the window uses, with Bind; runs once the layout
  // tree is built, before InitWindow.
  virtual void BindControls() {}
  // Runs once the layout tree is built, attached and its controls bound.
  virtual void InitWindow() {}
  void Notify(TNotifyUI& msg) override;

  // The control of that name and class into slot. A layout without it (or
  // with another class under that name) cannot be loaded: the window is
  // not made.
  template <typename T>
  void Bind(T*& slot, std::string_view name) {
    slot = dynamic_cast<T*>(m_PaintManager.FindControl(name));
    if (!slot) unbound_.emplace_back(name);
  }

 private:
  bool OnCreate() override;

  std::vector<std::string> unbound_;
};

}  // namespace ui
