// The SDL backend in a real X server (Xvfb, started by the test).
#include <gtest/gtest.h>

#include "tests/support/x_session.h"
#include "ui/backend/desktop.h"
// Last: X11's macros (None, Bool) clash with the test framework's names.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace {

// SDL wakes a waiting window thread by sending an X event to a window; when
// that window was a box closed at the same moment, the server answers
// BadWindow, which Xlib's default handler answers by ending the process.
// The backend passes that one error over.
TEST(WindowBackend, AnEventSentToAWindowThatIsGoneDoesNotEndTheProcess) {
  test::XServer x;
  ASSERT_TRUE(x.ok());
  ASSERT_TRUE(ui::DisplayAvailable());
  SDL_Window* window = SDL_CreateWindow("backend test", 0, 0, 16, 16, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info)) << SDL_GetError();
  Display* display = info.info.x11.display;
  const Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(display, gone);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = gone;
  event.xclient.format = 32;
  XSendEvent(display, gone, False, NoEventMask, &event);
  XSync(display, False);  // the server's BadWindow arrives here
  SDL_DestroyWindow(window);
  SUCCEED() << "still running after the BadWindow answer";
}

}  // namespace
