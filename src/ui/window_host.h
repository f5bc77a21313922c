// The window host's door: what a window asks of the desktop's window
// system (an SDL2 window here; a Win32 window can sit beside it). A host is
// one native window showing one CPaintManagerUI: it turns the system's
// input into the manager's pointer and key calls, runs its timers and
// wake-ups on the window's thread, and paints what the manager marks dirty
// through a canvas. Everything but Wake runs on the window's thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/paint_manager.h"

namespace ui {

class WindowHost : public IWindowHost {
 public:
  virtual ~WindowHost() = default;

  // The icon from the module's resource of that id; a module without one
  // keeps the desktop's default icon.
  virtual void SetIcon(unsigned resource_id) = 0;
  // Centres the window on the screen it is on.
  virtual void Center() = 0;
  // Shows the window (drawn by the next pass of the loop) or hides it.
  virtual void Show(bool show) = 0;
  // Paints what is dirty now.
  virtual void Repaint() = 0;
  // Brings the window to the front and gives it the keyboard.
  virtual void BringToForeground() = 0;
  virtual void Minimize() = 0;
  virtual void Restore() = 0;
  virtual std::string GetTitle() const = 0;
  // The client area in layout units; the manager lays the tree out again.
  virtual void Resize(int cx, int cy) = 0;
  // Runs the loop on the calling thread until Close; returns Close's code.
  // owner (may be null) takes no input meanwhile.
  virtual int RunModal(WindowHost* owner) = 0;
  // Ends the loop with the code and hides the window.
  virtual void Close(int code) = 0;
};

// How a window is made: its title, the class other processes find it by,
// its position (nullopt: the system's choice) and the window it is modal
// for (may be null).
struct WindowHostParams {
  std::string_view title;
  std::string_view class_name;
  std::optional<int> x;
  std::optional<int> y;
  WindowHost* parent = nullptr;
};

}  // namespace ui
