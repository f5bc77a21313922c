// The canvas over GDI+ (gdiplus.dll, part of every Windows since XP): draws
// a frame into a 32-bit premultiplied bitmap whose graphics already turn
// layout units into device pixels. Internal to the Windows backend.
#pragma once

#include "ui/canvas.h"

#include <windows.h>
#include <objidl.h>  // IStream and PROPID, left out by WIN32_LEAN_AND_MEAN
#include <gdiplus.h>
#undef DrawText

#include <vector>

namespace ui::backend {

// Starts GDI+ once for the process; false when gdiplus.dll cannot start.
bool StartGdiplus();

class GdiplusCanvas final : public ICanvas {
 public:
  // Draws on the device-independent bitmap bits (top-down, 32 bits per
  // pixel, premultiplied) of width x height device pixels.
  GdiplusCanvas(void* bits, int width, int height, double scale);
  ~GdiplusCanvas() override;
  GdiplusCanvas(const GdiplusCanvas&) = delete;
  GdiplusCanvas& operator=(const GdiplusCanvas&) = delete;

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
  // Stretches the part (sx, sy, sw, sh) of the picture over the rectangle.
  void Stretch(Gdiplus::GpBitmap* picture, double sx, double sy, double sw, double sh, double left, double top,
               double right, double bottom);

  Gdiplus::GpBitmap* target_ = nullptr;
  Gdiplus::GpGraphics* graphics_ = nullptr;
  Gdiplus::GpImageAttributes* pad_edges_ = nullptr;
  double scale_;
  std::vector<Gdiplus::GraphicsState> clips_;  // PushClip calls not yet popped
};

}  // namespace ui::backend
