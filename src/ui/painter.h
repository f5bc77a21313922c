// Draws a window's control tree with cairo and Pango into an image surface:
// background and fore images, texts, ARGB colours, round corners, the
// shadow edge, the focus ring. Layout units are multiplied by the scale to
// give device pixels; at scales above 1 the skin's "@<scale>x" pictures are
// used where present. Pictures are decoded once and kept; a missing picture
// draws nothing and is logged once.
#pragma once

#include <cairo.h>

#include <string>
#include <string_view>

#include "ui/geometry.h"

namespace ui {

class CPaintManagerUI;

// Repaints the region clip (layout units) of the window into surface, an
// ARGB32 image of the client size times scale.
void PaintRegion(CPaintManagerUI& manager, cairo_surface_t* surface, double scale, const RECT& clip);
// A new ARGB32 surface holding the whole frame at that scale (caller
// destroys it).
cairo_surface_t* RenderFrame(CPaintManagerUI& manager, double scale);
bool RenderToPng(CPaintManagerUI& manager, const std::string& path, double scale = 1.0);

// The skin picture name drawn at a scale: "img/a.png" at 2 is
// "img/a@2x.png" when the skin has it, else the 1x name.
std::string ScaledImageName(std::string_view name, double scale);
// Starts setting up the fonts on a worker thread (once per process), so it
// runs beside other start-up work; the first text drawn waits for it.
void PrepareFonts();
// How many times a missing picture was logged (each name at most once).
int MissingImageReports();

}  // namespace ui
