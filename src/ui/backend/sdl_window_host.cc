// The SDL2 window host: one borderless SDL window per window, drawn from a
// cairo frame surface through the cairo canvas; a modal loop that sleeps
// in SDL_WaitEvent and wakes for input, timers and posted tasks.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "platform/resource.h"
#include "ui/backend/desktop.h"
#include "ui/backend/paint_surface.h"
#include "ui/backend/pango_fonts.h"
#include "ui/backend/sdl_clipboard.h"

namespace ui::backend {
namespace {

enum UserCode : Sint32 { kTimerTick = 1, kWake = 2 };

Uint32 UserEventType() {
  static const Uint32 type = SDL_RegisterEvents(1);
  return type;
}

class SdlWindowHost;

// Windows by SDL window id and by serial (timers and wake-ups carry the
// serial so a late event for a destroyed window finds nothing).
std::map<Uint32, SdlWindowHost*>& ById() {
  static std::map<Uint32, SdlWindowHost*> map;
  return map;
}
std::map<Uint32, SdlWindowHost*>& BySerial() {
  static std::map<Uint32, SdlWindowHost*> map;
  return map;
}
std::mutex& SerialMutex() {
  static std::mutex mu;  // guards BySerial and g_next_serial (Wake runs on any thread)
  return mu;
}
Uint32 g_next_serial = 1;

XErrorHandler g_sdl_error_handler = nullptr;

// SDL wakes a window thread that waits for events by sending an X event to
// the newest window from whichever thread pushed an event (a posted
// notification, a timer); when that window is a message box being closed
// at the same moment, the event goes to a window that no longer exists. The
// X server answers BadWindow, and Xlib's default answer to any error is to
// end the process. A wake-up lost with its window costs nothing (the
// pushed event waits in the queue the loop reads before it sleeps again),
// so that one error is passed over; every other goes to SDL's handler.
int OnXError(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow && error->request_code == X_SendEvent) return 0;
  return g_sdl_error_handler ? g_sdl_error_handler(display, error) : 0;
}

bool InitVideo(std::string* error) {
  static std::string failure;
  static const bool ok = [] {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The backend speaks X11 (window class, desktop scale); without an X
    // display there is no screen to show a window on.
    if (!SDL_getenv("SDL_VIDEODRIVER")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // The frame is drawn by cairo; the plain X11 framebuffer takes it as it
    // is (an accelerated one would recreate the window on first use).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // SDL drops a press that comes within 10 ms of the window getting the
    // focus; as on Windows, a click on a window that is not yet active both
    // activates it and counts.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) {
      failure = SDL_GetError();
      return false;
    }
    g_sdl_error_handler = XSetErrorHandler(&OnXError);
    UserEventType();
    InstallSdlClipboard();
    return true;
  }();
  if (error) *error = failure;
  return ok;
}

SDL_HitTestResult HitTest(SDL_Window*, const SDL_Point* area, void* data);
void Dispatch(const SDL_Event& e);
void RepaintAll();
void DispatchPostedAll();
bool Alive(const SdlWindowHost* host);

class SdlWindowHost final : public WindowHost {
 public:
  SdlWindowHost(CPaintManagerUI& manager, SDL_Window* window, double scale)
      : manager_(manager), window_(window), scale_(scale) {
    id_ = SDL_GetWindowID(window_);
    ById()[id_] = this;
    std::lock_guard lock(SerialMutex());
    serial_ = g_next_serial++;
    BySerial()[serial_] = this;
  }

  ~SdlWindowHost() override {
    for (auto& [key, timer] : timers_) SDL_RemoveTimer(timer);
    {
      std::lock_guard lock(SerialMutex());
      BySerial().erase(serial_);
    }
    ById().erase(id_);
    if (frame_) cairo_surface_destroy(frame_);
    SDL_DestroyWindow(window_);
  }

  SDL_Window* window() const { return window_; }
  CPaintManagerUI& manager() const { return manager_; }
  double scale() const { return scale_; }

  // IWindowHost
  void OnInvalidate() override {}
  void StartTimer(int key, unsigned period_ms) override {
    const uintptr_t payload = (static_cast<uintptr_t>(serial_) << 32) | static_cast<uint32_t>(key);
    timers_[key] = SDL_AddTimer(period_ms, &SdlWindowHost::TimerCallback, reinterpret_cast<void*>(payload));
  }
  void StopTimer(int key) override {
    if (auto it = timers_.find(key); it != timers_.end()) {
      SDL_RemoveTimer(it->second);
      timers_.erase(it);
    }
  }
  void Wake() override { Push(serial_, kWake, 0); }

  static Uint32 TimerCallback(Uint32 interval, void* param) {
    const auto payload = reinterpret_cast<uintptr_t>(param);
    Push(static_cast<Uint32>(payload >> 32), kTimerTick, static_cast<int>(payload & 0xFFFFFFFFu));
    return interval;
  }

  static void Push(Uint32 serial, Sint32 code, int key) {
    SDL_Event e{};
    e.type = UserEventType();
    e.user.code = code;
    e.user.data1 = reinterpret_cast<void*>(static_cast<uintptr_t>(serial));
    e.user.data2 = reinterpret_cast<void*>(static_cast<intptr_t>(key));
    SDL_PushEvent(&e);
  }

  // WindowHost
  void SetIcon(unsigned resource_id) override {
    // The icon is a BMP resource of type "ICON".
    const auto bytes = platform::FindModuleResource("ICON", static_cast<int>(resource_id));
    if (bytes.empty()) return;
    SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    if (SDL_Surface* icon = SDL_LoadBMP_RW(rw, 1)) {
      SDL_SetWindowIcon(window_, icon);
      SDL_FreeSurface(icon);
    }
  }

  void Center() override {
    SDL_Rect screen;
    if (SDL_GetDisplayUsableBounds(std::max(0, SDL_GetWindowDisplayIndex(window_)), &screen) != 0) return;
    const SIZE client = manager_.GetClientSize();
    const int w = Device(client.cx);
    const int h = Device(client.cy);
    SDL_SetWindowPosition(window_, screen.x + (screen.w - w) / 2, screen.y + (screen.h - h) / 2);
  }

  void Show(bool show) override {
    if (show) SDL_ShowWindow(window_);
    else SDL_HideWindow(window_);
  }

  void BringToForeground() override {
    SDL_ShowWindow(window_);
    SDL_RaiseWindow(window_);
    SDL_SetWindowInputFocus(window_);
  }

  void Minimize() override { SDL_MinimizeWindow(window_); }
  void Restore() override { SDL_RestoreWindow(window_); }
  std::string GetTitle() const override { return SDL_GetWindowTitle(window_); }

  int RunModal(WindowHost* owner_host) override {
    auto* owner = static_cast<SdlWindowHost*>(owner_host);
    const bool owner_was_enabled = owner && owner->enabled;
    if (owner) owner->enabled = false;
    SDL_ShowWindow(window_);
    Repaint();
    BringToForeground();
    RepaintAll();
    while (!closing) {
      SDL_Event e;
      if (!SDL_WaitEvent(&e)) break;
      Dispatch(e);
      while (!closing && SDL_PollEvent(&e)) Dispatch(e);
      if (!closing) DispatchPostedAll();
      RepaintAll();
    }
    if (owner && Alive(owner)) owner->enabled = owner_was_enabled;
    return close_code;
  }

  void Close(int code) override {
    closing = true;
    close_code = code;
    SDL_HideWindow(window_);
    // Wake the loop in case the close came from a posted task.
    Wake();
  }

  void Resize(int cx, int cy) override {
    CPaintManagerUI& pm = manager_;
    pm.SetClientSize({cx, cy});
    SDL_SetWindowSize(window_, Device(cx), Device(cy));
    if (frame_) cairo_surface_destroy(frame_);
    frame_ = nullptr;
  }

  int Device(int units) const { return static_cast<int>(std::lround(units * scale_)); }

  // Paints what changed into the frame and puts it on the screen.
  void Repaint() override {
    CPaintManagerUI& pm = manager_;
    const SIZE client = pm.GetClientSize();
    RECT dirty = pm.TakeDirty();
    if (!frame_) {
      frame_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, Device(client.cx), Device(client.cy));
      dirty = {0, 0, client.cx, client.cy};
    }
    if (dirty.empty()) return;
    PaintSurface(pm, frame_, scale_, dirty);
    const SDL_Rect device{static_cast<int>(std::floor(dirty.left * scale_)),
                          static_cast<int>(std::floor(dirty.top * scale_)),
                          static_cast<int>(std::ceil(dirty.width() * scale_)) + 1,
                          static_cast<int>(std::ceil(dirty.height() * scale_)) + 1};
    Present(&device);
  }

  // Copies the frame (or one rectangle of it) to the window.
  void Present(const SDL_Rect* rect) {
    if (!frame_) return Repaint();
    SDL_Surface* screen = SDL_GetWindowSurface(window_);
    if (!screen) return;
    SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(
        cairo_image_surface_get_data(frame_), cairo_image_surface_get_width(frame_),
        cairo_image_surface_get_height(frame_), 32, cairo_image_surface_get_stride(frame_),
        SDL_PIXELFORMAT_ARGB8888);
    if (!src) return;
    SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE);
    SDL_Rect area = rect ? *rect : SDL_Rect{0, 0, src->w, src->h};
    SDL_Rect clipped;
    const SDL_Rect bounds{0, 0, std::min(src->w, screen->w), std::min(src->h, screen->h)};
    if (SDL_IntersectRect(&area, &bounds, &clipped)) {
      SDL_Rect dst = clipped;
      SDL_BlitSurface(src, &clipped, screen, &dst);
      SDL_UpdateWindowSurfaceRects(window_, &clipped, 1);
      if (!first_frame_shown_) {
        first_frame_shown_ = true;
        if (std::getenv("VELNORA_UI_REPORT_FIRST_FRAME")) {
          std::printf("first-frame\n");
          std::fflush(stdout);
        }
      }
    }
    SDL_FreeSurface(src);
  }

  bool enabled = true;
  bool closing = false;
  int close_code = 0;

 private:
  CPaintManagerUI& manager_;
  SDL_Window* window_;
  double scale_;
  Uint32 id_ = 0;
  Uint32 serial_ = 0;
  cairo_surface_t* frame_ = nullptr;
  std::map<int, SDL_TimerID> timers_;
  bool first_frame_shown_ = false;
};

bool Alive(const SdlWindowHost* host) {
  return std::any_of(ById().begin(), ById().end(), [host](const auto& entry) { return entry.second == host; });
}

SDL_HitTestResult HitTest(SDL_Window*, const SDL_Point* area, void* data) {
  auto* backend = static_cast<SdlWindowHost*>(data);
  const double s = backend->scale();
  CPaintManagerUI& pm = backend->manager();
  const int x = static_cast<int>(area->x / s);
  const int y = static_cast<int>(area->y / s);
  return backend->enabled && pm.IsCaptionAt(x, y) ? SDL_HITTEST_DRAGGABLE : SDL_HITTEST_NORMAL;
}

SdlWindowHost* Find(Uint32 window_id) {
  auto it = ById().find(window_id);
  return it == ById().end() ? nullptr : it->second;
}

void Dispatch(const SDL_Event& e) {
  if (e.type == UserEventType()) {
    SdlWindowHost* target = nullptr;
    {
      std::lock_guard lock(SerialMutex());
      auto it = BySerial().find(static_cast<Uint32>(reinterpret_cast<uintptr_t>(e.user.data1)));
      if (it != BySerial().end()) target = it->second;
    }
    if (!target) return;
    CPaintManagerUI& pm = target->manager();
    if (e.user.code == kTimerTick) pm.OnTimer(static_cast<int>(reinterpret_cast<intptr_t>(e.user.data2)));
    else pm.DispatchPosted();
    return;
  }
  Uint32 window_id = 0;
  switch (e.type) {
    case SDL_WINDOWEVENT: window_id = e.window.windowID; break;
    case SDL_MOUSEMOTION: window_id = e.motion.windowID; break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: window_id = e.button.windowID; break;
    case SDL_KEYDOWN: window_id = e.key.windowID; break;
    default: return;
  }
  SdlWindowHost* w = Find(window_id);
  if (!w) return;
  CPaintManagerUI& pm = w->manager();
  const double s = w->scale();
  if (e.type == SDL_WINDOWEVENT) {
    switch (e.window.event) {
      case SDL_WINDOWEVENT_EXPOSED:
      case SDL_WINDOWEVENT_SIZE_CHANGED: w->Present(nullptr); break;
      case SDL_WINDOWEVENT_LEAVE: pm.OnMouseLeave(); break;
      case SDL_WINDOWEVENT_CLOSE:
        if (w->enabled) pm.OnKey(Key::kEscape);
        break;
      default: break;
    }
    return;
  }
  if (!w->enabled) return;  // the owner of a modal box takes no input
  switch (e.type) {
    case SDL_MOUSEMOTION: pm.OnMouseMove(static_cast<int>(e.motion.x / s), static_cast<int>(e.motion.y / s)); break;
    case SDL_MOUSEBUTTONDOWN:
      if (e.button.button == SDL_BUTTON_LEFT)
        pm.OnMouseDown(static_cast<int>(e.button.x / s), static_cast<int>(e.button.y / s));
      break;
    case SDL_MOUSEBUTTONUP:
      if (e.button.button == SDL_BUTTON_LEFT)
        pm.OnMouseUp(static_cast<int>(e.button.x / s), static_cast<int>(e.button.y / s));
      break;
    case SDL_KEYDOWN:
      switch (e.key.keysym.sym) {
        case SDLK_TAB: pm.OnKey((e.key.keysym.mod & KMOD_SHIFT) ? Key::kShiftTab : Key::kTab); break;
        case SDLK_SPACE: pm.OnKey(Key::kSpace); break;
        case SDLK_RETURN:
        case SDLK_KP_ENTER: pm.OnKey(Key::kEnter); break;
        case SDLK_ESCAPE: pm.OnKey(Key::kEscape); break;
        default: break;
      }
      break;
    default: break;
  }
}

// The window class other processes find the window by (WM_CLASS on X11).
void SetWindowClass(SDL_Window* window, const std::string& name) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  XClassHint hint;
  hint.res_name = const_cast<char*>(name.c_str());
  hint.res_class = const_cast<char*>(name.c_str());
  XSetClassHint(info.info.x11.display, info.info.x11.window, &hint);
}

void RepaintAll() {
  for (auto& [id, w] : ById()) w->Repaint();
}

// Posted notifications wake the loop once per batch; delivering what waits
// after every batch of events keeps them flowing even if a wake-up event
// could not be queued.
void DispatchPostedAll() {
  std::vector<SdlWindowHost*> windows;
  for (auto& [id, w] : ById()) windows.push_back(w);
  // A task may destroy a window: each is looked up again before use.
  for (SdlWindowHost* w : windows)
    if (Alive(w)) w->manager().DispatchPosted();
}

}  // namespace

}  // namespace ui::backend

namespace ui {

std::unique_ptr<WindowHost> CreateWindowHost(CPaintManagerUI& manager, const WindowHostParams& params,
                                             std::string* error) {
  std::string video_error;
  if (!backend::InitVideo(&video_error)) {
    *error = "no display: cannot open the installer window (" + video_error + ")";
    return nullptr;
  }
  // The fonts are set up on another core while the window is made, laid out
  // and mapped. Not before the display is open: opening it may fork a helper
  // (the session bus's autolaunch), which must not happen while the font
  // thread holds allocator locks.
  backend::PrepareFonts();
  const double scale = DisplayScale();
  const std::string title(params.title);
  SDL_Window* window = SDL_CreateWindow(title.c_str(), params.x.value_or(SDL_WINDOWPOS_UNDEFINED),
                                        params.y.value_or(SDL_WINDOWPOS_UNDEFINED), 16, 16,
                                        SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN);
  if (!window) {
    *error = std::string("cannot create a window: ") + SDL_GetError();
    return nullptr;
  }
  backend::SetWindowClass(window, std::string(params.class_name));
  auto host = std::make_unique<backend::SdlWindowHost>(manager, window, scale);
  if (auto* parent = static_cast<backend::SdlWindowHost*>(params.parent)) SDL_SetWindowModalFor(window, parent->window());
  // The caption rows drag the window; nothing reaches it before it is shown.
  SDL_SetWindowHitTest(window, &backend::HitTest, host.get());
  return host;
}

bool DisplayAvailable() { return backend::InitVideo(nullptr); }

}  // namespace ui
