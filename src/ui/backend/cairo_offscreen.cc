/*
 * Draws a window into a Bitmap in memory and converts bitmaps to and from PNG. Drawing and PNG
 * output wrap the pixel vector in a temporary cairo surface, so cairo works directly on the
 * vector's memory. RenderToPng chains the steps: RenderFrame sizes a bitmap and fills it through
 * PaintRegion, then WritePng saves it.
 */
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "ui/backend/cairo_images.h"
#include "ui/backend/offscreen.h"
#include "ui/backend/paint_surface.h"
#include "ui/paint_manager.h"

namespace ui {
namespace {

// A cairo surface over the bitmap's own pixels.
cairo_surface_t* SurfaceOf(Bitmap& bitmap) {
  // The surface borrows the pixels, so the bitmap must outlive it and the vector must not be
  // resized meanwhile. Rows are packed at four bytes a pixel.
  return cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(bitmap.pixels.data()),
                                             CAIRO_FORMAT_ARGB32, bitmap.width, bitmap.height, bitmap.width * 4);
}

}  // namespace

void PaintRegion(CPaintManagerUI& manager, Bitmap& frame, double scale, const RECT& clip) {
  cairo_surface_t* surface = SurfaceOf(frame);
  backend::PaintSurface(manager, surface, scale, clip);
  cairo_surface_destroy(surface);
}

Bitmap RenderFrame(CPaintManagerUI& manager, double scale) {
  // The returned region is dropped because the whole client area is painted below.
  manager.TakeDirty();
  const SIZE client = manager.GetClientSize();
  Bitmap frame;
  // Rounds to the nearest pixel, halves up: a 101 x 50 client at 1.25 gives 126.25 and 62.5, so a
  // 126 x 63 frame.
  frame.width = static_cast<int>(std::lround(client.cx * scale));
  frame.height = static_cast<int>(std::lround(client.cy * scale));
  // The frame starts transparent and stays so when the manager has no root, since PaintSurface
  // then returns early.
  frame.pixels.assign(static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height), 0);
  PaintRegion(manager, frame, scale, {0, 0, client.cx, client.cy});
  return frame;
}

bool WritePng(const Bitmap& bitmap, const std::string& path) {
  Bitmap copy = bitmap;  // cairo asks for writable pixels
  cairo_surface_t* surface = SurfaceOf(copy);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

std::optional<Bitmap> ReadPng(const std::string& path) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return std::nullopt;
  }
  Bitmap bitmap;
  bitmap.width = cairo_image_surface_get_width(surface);
  bitmap.height = cairo_image_surface_get_height(surface);
  bitmap.pixels.resize(static_cast<size_t>(bitmap.width) * static_cast<size_t>(bitmap.height));
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < bitmap.height; ++y) {
    // cairo chooses the stride, in bytes, while the bitmap's rows are packed words, so rows are
    // copied one by one: at width 3 and stride 12, row 2 goes from byte 24 to word 6.
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    std::copy_n(row, bitmap.width, bitmap.pixels.begin() + static_cast<ptrdiff_t>(y) * bitmap.width);
  }
  cairo_surface_destroy(surface);
  return bitmap;
}

std::string EncodePng(const Bitmap& bitmap) {
  Bitmap copy = bitmap;
  cairo_surface_t* surface = SurfaceOf(copy);
  std::string bytes;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* data, unsigned int length) {
        // cairo may deliver the file in several pieces, so each is appended.
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &bytes);
  cairo_surface_destroy(surface);
  return bytes;
}

bool RenderToPng(CPaintManagerUI& manager, const std::string& path, double scale) {
  return WritePng(RenderFrame(manager, scale), path);
}

int MissingImageReports() { return backend::MissingPictureReports(); }

}  // namespace ui
