// Frames drawn without a screen, through the same canvas the windows use:
// for the skin tool, tests and benchmarks. Pixels are premultiplied ARGB,
// one 32-bit word per pixel, rows top to bottom.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/geometry.h"

namespace ui {

class CPaintManagerUI;

struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;

  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + x]; }
};

// The whole frame at that scale (device pixels: the client size times the
// scale), after a pending layout pass.
Bitmap RenderFrame(CPaintManagerUI& manager, double scale);
// Repaints the region clip (layout units) of the window into frame, a
// bitmap of the client size times scale.
void PaintRegion(CPaintManagerUI& manager, Bitmap& frame, double scale, const RECT& clip);
bool WritePng(const Bitmap& bitmap, const std::string& path);
// A PNG file's pixels; nullopt when it cannot be read.
std::optional<Bitmap> ReadPng(const std::string& path);
// The bitmap as PNG file bytes.
std::string EncodePng(const Bitmap& bitmap);
bool RenderToPng(CPaintManagerUI& manager, const std::string& path, double scale = 1.0);
// How many times a missing picture was logged (each name at most once).
int MissingImageReports();

}  // namespace ui
