// CPaintManagerUI: owns one window's control tree built from a skin layout,
// its window attributes and fonts; finds controls by name; turns pointer
// and key input into hot, pushed and focus states and "click"
// notifications; keeps timers and notifications posted from other threads;
// collects the region to repaint and paints the window through a canvas.
// It knows nothing of the screen: a window host (the backend) supplies
// timers and wake-ups, and a canvas to paint what is dirty on. Everything
// but PostTask and PostNotify runs on the window's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ui/controls.h"

namespace ui {

struct TNotifyUI {
  std::string sType;
  CControlUI* pSender = nullptr;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

class INotifyUI {
 public:
  virtual void Notify(TNotifyUI& msg) = 0;

 protected:
  ~INotifyUI() = default;
};

// The <Window> element's attributes.
struct WindowAttributes {
  SIZE size;
  SIZE max_info;
  RECT caption;  // left, top, right, bottom insets; bottom is the caption's height
  SIZE round_corner;
  bool bk_trans = false;
  bool show_shadow = false;
  int shadow_size = 0;
  DWORD shadow_color = 0;
  int shadow_darkness = -1;
};

// What the manager asks of the screen it is shown on.
class IWindowHost {
 public:
  // The dirty region grew; repaint when the event queue is empty.
  virtual void OnInvalidate() = 0;
  // Starts or stops a periodic timer; each tick must come back through
  // CPaintManagerUI::OnTimer(key) on the window's thread.
  virtual void StartTimer(int key, unsigned period_ms) = 0;
  virtual void StopTimer(int key) = 0;
  // A posted notification waits; may be called from any thread.
  virtual void Wake() = 0;

 protected:
  ~IWindowHost() = default;
};

enum class Key { kTab, kShiftTab, kSpace, kEnter, kEscape };

class CPaintManagerUI {
 public:
  CPaintManagerUI();
  ~CPaintManagerUI();
  CPaintManagerUI(const CPaintManagerUI&) = delete;
  CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

  // The skin source: a zip in memory (the "ZIPRES" resource).
  static bool SetResourceZip(const void* data, size_t size);

  // Builds the tree from a layout of the skin (or, when the skin lacks it, a
  // file). False with error() set when it cannot be read or parsed.
  bool LoadLayout(std::string_view layout_name);
  bool LoadLayoutFromText(std::string_view xml);
  const std::string& error() const { return error_; }

  const WindowAttributes& window() const { return window_; }
  const FontInfo& GetFont(int id) const;
  CControlUI* GetRoot() const { return root_.get(); }
  SIZE GetClientSize() const { return client_; }
  // Lays the tree out in a client area of that size (layout units).
  void SetClientSize(SIZE size);

  CControlUI* FindControl(std::string_view name) const;
  template <typename T>
  T* FindControl(std::string_view name) const {
    return dynamic_cast<T*>(FindControl(name));
  }
  // The topmost shown control at a point, preferring floating controls and
  // children over their containers.
  CControlUI* FindControlAt(int x, int y) const;
  // True when the point lies in the caption rows and not on a control that
  // takes clicks: the window is dragged from there.
  bool IsCaptionAt(int x, int y) const;

  void AddNotifier(INotifyUI* notifier);
  void RemoveNotifier(INotifyUI* notifier);
  // Delivers a notification now (window thread).
  void SendNotify(CControlUI* sender, std::string_view type, uintptr_t wparam = 0, intptr_t lparam = 0);
  // The window's one queue for other threads: the task runs on the window's
  // thread, in the order posted; any thread may post. Tasks still queued
  // when the window goes never run.
  void PostTask(std::function<void()> task);
  // Posts a notification; a sender that is not part of this window's tree
  // when it is delivered is dropped.
  void PostNotify(CControlUI* sender, std::string_view type, uintptr_t wparam = 0, intptr_t lparam = 0);
  // Runs what was posted (window thread; the host calls it on Wake).
  void DispatchPosted();

  // A periodic timer on a control; each tick is a "timer" notification with
  // the id in wParam.
  bool SetTimer(CControlUI* control, unsigned id, unsigned period_ms);
  bool KillTimer(CControlUI* control, unsigned id);
  void OnTimer(int key);

  // The screen the window is on (nullptr when none).
  void SetHost(IWindowHost* host);

  // Pointer and keys, in layout units.
  void OnMouseMove(int x, int y);
  void OnMouseDown(int x, int y);
  void OnMouseUp(int x, int y);
  void OnMouseLeave();
  void OnKey(Key key);
  CControlUI* GetHot() const { return hot_; }
  CControlUI* GetPushed() const { return pushed_; }
  CControlUI* GetFocus() const { return focus_; }
  void SetFocus(CControlUI* control);
  // Presses a control as a click would (notification, then the option flips).
  void Activate(CControlUI* control);

  // Controls call these when they change.
  void Invalidate(const RECT& rc);
  void NeedUpdate();
  void OnControlStateChanged(CControlUI* control);
  // Runs a pending layout pass, then hands out and clears the dirty region.
  RECT TakeDirty();
  // Paints the window's part inside clip on the canvas: everything there is
  // cleared first; the tree is drawn inside the window's round corners,
  // with the shadow edge along them.
  void Paint(ICanvas& canvas, const RECT& clip);

 private:
  bool Build(std::string_view xml, std::string_view source);
  void LayoutIfNeeded();
  std::vector<CControlUI*> FocusRing() const;
  bool InTree(const CControlUI* control) const;

  std::unique_ptr<CControlUI> root_;
  WindowAttributes window_;
  std::map<int, FontInfo> fonts_;
  std::string error_;
  SIZE client_;
  RECT dirty_;
  bool need_update_ = false;
  std::vector<INotifyUI*> notifiers_;
  // Set and cleared on the window's thread under posted_mu_, so a host is
  // never woken by another thread while it goes; read there without it.
  std::atomic<IWindowHost*> host_{nullptr};
  CControlUI* hot_ = nullptr;
  CControlUI* pushed_ = nullptr;
  CControlUI* focus_ = nullptr;

  struct Timer {
    CControlUI* control;
    unsigned id;
  };
  std::map<int, Timer> timers_;
  int next_timer_key_ = 1;

  std::mutex posted_mu_;  // guards posted_ and the other threads' use of host_
  std::deque<std::function<void()>> posted_;
};

}  // namespace ui
