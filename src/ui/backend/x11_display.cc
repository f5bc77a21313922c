// Desktop facts the SDL backend does not offer: the display scale from the
// X resources (Xft.dpi), the screen's size and density, and the windows of
// other processes by class.
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "ui/backend/desktop.h"

namespace ui {
namespace {

// The comparison is strict, so a tie goes to the lower step: 1.125 gives 1.0 and 1.75 gives 1.5.
// Anything above 2.0 ends at 2.0, zero or less at 1.0.
double SnapScale(double s) {
  static const double kSteps[] = {1.0, 1.25, 1.5, 2.0};
  double best = 1.0;
  for (double step : kSteps)
    if (std::abs(step - s) < std::abs(best - s)) best = step;
  return best;
}

double XftScale() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1.0;
  double scale = 1.0;
  if (const char* resources = XResourceManagerString(display)) {
    XrmInitialize();
    XrmDatabase db = XrmGetStringDatabase(resources);
    char* type = nullptr;
    XrmValue value;
    // value.addr points into the database, so it is read before XrmDestroyDatabase. 96 dpi is
    // scale 1, so "144" gives 1.5; text that is not a number gives 0, which the return turns into
    // 1.0.
    if (db && XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr)
      scale = std::atof(value.addr) / 96.0;
    if (db) XrmDestroyDatabase(db);
  }
  XCloseDisplay(display);
  return scale > 0 ? scale : 1.0;
}

Window FindByClass(Display* d, Window w, const std::string& name, int depth) {
  XClassHint hint{};
  if (XGetClassHint(d, w, &hint)) {
    // Either half of the class hint may match, and the comparison has to come before the strings
    // are freed.
    const bool match = (hint.res_class && name == hint.res_class) || (hint.res_name && name == hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    if (hint.res_name) XFree(hint.res_name);
    if (match) return w;
  }
  // The search starts at depth 0, so windows down to depth 4 are compared, but the children of
  // those at depth 4 are not visited.
  if (depth > 3) return 0;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) found = FindByClass(d, children[i], name, depth + 1);
  if (children) XFree(children);
  return found;
}

}  // namespace

double DisplayScale() {
  // Worked out on the first call and kept for the life of the process; later changes to the
  // variable or the X resources have no effect.
  static const double scale = [] {
    if (const char* env = std::getenv("VELNORA_UI_SCALE"); env && *env) return SnapScale(std::atof(env));
    return SnapScale(XftScale());
  }();
  return scale;
}

std::optional<ScreenMetrics> PrimaryScreenMetrics() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::nullopt;
  const int screen = DefaultScreen(display);
  ScreenMetrics m;
  m.width = DisplayWidth(display, screen);
  m.height = DisplayHeight(display, screen);
  const int width_mm = DisplayWidthMM(display, screen);
  const int height_mm = DisplayHeightMM(display, screen);
  // 25.4 mm make an inch: 1920 pixels over 508 mm give 96 dpi. A server that reports no physical
  // size leaves the field at its default.
  if (width_mm > 0) m.dpi_x = m.width * 25.4 / width_mm;
  if (height_mm > 0) m.dpi_y = m.height * 25.4 / height_mm;
  XCloseDisplay(display);
  return m;
}

bool ShowWindowOfClass(std::string_view class_name) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const Window w = FindByClass(display, DefaultRootWindow(display), std::string(class_name), 0);
  if (w) {
    XMapRaised(display, w);
    XFlush(display);
  }
  XCloseDisplay(display);
  return w != 0;
}

}  // namespace ui
