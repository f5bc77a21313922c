// The canvas over cairo (shapes, pictures) and Pango (text): draws a frame
// into a cairo context whose transformation already turns layout units
// into device pixels. Internal to the backend.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include "ui/canvas.h"

namespace ui::backend {

class CairoCanvas final : public ICanvas {
 public:
  // cr is borrowed; it is scaled by scale before the canvas is made.
  CairoCanvas(cairo_t* cr, double scale);
  ~CairoCanvas() override;
  CairoCanvas(const CairoCanvas&) = delete;
  CairoCanvas& operator=(const CairoCanvas&) = delete;

  double Scale() const override { return scale_; }
  void Clear() override;
  void FillRect(const RECT& rc, DWORD argb) override;
  void StrokeRect(const RECT& rc, const Pen& pen) override;
  void DrawImage(const SkinImage& image, const RECT& dest) override;
  SIZE MeasureText(std::string_view text, const FontInfo& font, unsigned style, int width) override;
  void DrawText(std::string_view text, const RECT& rc, const FontInfo& font, DWORD argb, unsigned style) override;
  void PushClip(const RECT& rc, SIZE round) override;
  void PopClip() override;

 private:
  void SetColor(DWORD argb, double opacity = 1.0);
  void RoundRectPath(double left, double top, double right, double bottom, double radius);
  // Stretches the part (sx, sy, sw, sh) of the picture over the rectangle.
  void Stretch(cairo_surface_t* picture, double sx, double sy, double sw, double sh, double left, double top,
               double right, double bottom);
  // A layout of the text as style says; width < 0 does not wrap. The
  // caller releases it.
  PangoLayout* Layout(std::string_view text, const FontInfo& font, unsigned style, int width);

  cairo_t* cr_;
  double scale_;
  PangoContext* context_;
  int clips_ = 0;  // PushClip calls not yet popped
};

}  // namespace ui::backend
