/*
 * Scales a temporary cairo context so the manager can paint in layout units, then flushes the
 * surface for direct pixel access.
 */
#include "ui/backend/paint_surface.h"

#include "ui/backend/cairo_canvas.h"
#include "ui/paint_manager.h"

namespace ui::backend {

void PaintSurface(CPaintManagerUI& manager, cairo_surface_t* surface, double scale, const RECT& clip) {
  if (!manager.GetRoot() || clip.empty()) return;
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, scale, scale);
  {
    // The inner scope ends the canvas before its context is destroyed.
    CairoCanvas canvas(cr, scale);
    manager.Paint(canvas, clip);
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
}

}  // namespace ui::backend
