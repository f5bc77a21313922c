// Paints a window's dirty region into a cairo image surface through the
// cairo canvas: what the SDL window host and the off-screen frames share.
// Internal to the backend.
#pragma once

#include <cairo.h>

#include "ui/geometry.h"

namespace ui {
class CPaintManagerUI;
}

namespace ui::backend {

// surface is an ARGB32 image of the client size times scale; clip is in
// layout units.
void PaintSurface(CPaintManagerUI& manager, cairo_surface_t* surface, double scale, const RECT& clip);

}  // namespace ui::backend
