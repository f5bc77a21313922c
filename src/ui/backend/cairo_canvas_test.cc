// The cairo canvas on its own: pictures drawn by part and with fixed
// corners, and text measured as it will be drawn.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ui/backend/cairo_canvas.h"
#include "ui/backend/offscreen.h"

namespace ui::backend {
namespace {

namespace fs = std::filesystem;

// A 4x4 picture whose four 2x2 quarters are red, green, blue and white.
std::string Quarters(const fs::path& dir) {
  Bitmap picture{4, 4, {}};
  picture.pixels.resize(16);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const uint32_t colours[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
      picture.pixels[static_cast<size_t>(y * 4 + x)] = colours[(y / 2) * 2 + x / 2];
    }
  const std::string path = (dir / "quarters.png").string();
  EXPECT_TRUE(WritePng(picture, path));
  return path;
}

class CanvasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velnora-canvas-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 40);
    cr_ = cairo_create(surface_);
  }
  void TearDown() override {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
    fs::remove_all(dir_);
  }
  uint32_t At(int x, int y) {
    cairo_surface_flush(surface_);
    const unsigned char* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    return reinterpret_cast<const uint32_t*>(row)[x];
  }

  fs::path dir_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
};

TEST_F(CanvasTest, CornersKeepTheirSizeWhileTheMiddleStretches) {
  const std::string path = Quarters(dir_);
  CairoCanvas canvas(cr_, 1.0);
  canvas.DrawImage(ParseSkinImage("file='" + path + "' corner='2,2,2,2'"), {0, 0, 40, 40});
  // Each corner is its quarter at its own size: 2x2 pixels in the frame's
  // corners, whatever the frame's size.
  EXPECT_EQ(At(0, 0), 0xFFFF0000u);
  EXPECT_EQ(At(39, 0), 0xFF00FF00u);
  EXPECT_EQ(At(0, 39), 0xFF0000FFu);
  EXPECT_EQ(At(39, 39), 0xFFFFFFFFu);
  // Stretched without corners, the red quarter fills the whole top left.
  canvas.DrawImage(ParseSkinImage(path), {0, 0, 40, 40});
  EXPECT_EQ(At(10, 10), 0xFFFF0000u);
}

TEST_F(CanvasTest, ASourcePartIsDrawnAlone) {
  const std::string path = Quarters(dir_);
  CairoCanvas canvas(cr_, 1.0);
  canvas.DrawImage(ParseSkinImage("file='" + path + "' source='2,2,4,4'"), {0, 0, 40, 40});
  for (auto [x, y] : {std::pair{0, 0}, {20, 20}, {39, 39}}) EXPECT_EQ(At(x, y), 0xFFFFFFFFu) << x << "," << y;
}

TEST_F(CanvasTest, TextIsMeasuredOnOneLineOrWrapped) {
  CairoCanvas canvas(cr_, 1.0);
  const FontInfo font{"Microsoft YaHei", 14, false};
  const std::string text = "该目录位于机械硬盘D盘，可能会导致应用出现卡顿、无响应";
  const SIZE line = canvas.MeasureText(text, font, kSingleLine, 100);
  const SIZE wrapped = canvas.MeasureText(text, font, kAlignLeft, 100);
  EXPECT_GT(line.cx, 100);  // one line does not wrap
  EXPECT_LE(wrapped.cx, 100);
  EXPECT_GE(wrapped.cy, 3 * line.cy);
  const SIZE ellipsized = canvas.MeasureText(text, font, kSingleLine | kEndEllipsis, 100);
  EXPECT_LE(ellipsized.cx, 100);
  EXPECT_EQ(ellipsized.cy, line.cy);
}

}  // namespace
}  // namespace ui::backend
