// GDI+ rather than Direct2D with DirectWrite: GDI+ ships with every Windows
// the installer supports and draws into a plain memory bitmap with no
// graphics device, so a frame does not depend on a GPU driver; under wine
// 8.0 its pictures (PNG through the system codecs), fills, clips and text
// (with the font replacements the Chinese layouts need) match the Linux
// window's frame. Two things wine's GDI+ does differently are avoided:
// stroked paths lose their alpha (solid lines are filled as rings) and a
// one-line text box of exactly the measured width can lose its last glyph.
#include "ui/backend/gdiplus_canvas_win.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "common/logger.h"
#include "platform/wide_text_win.h"
#include "ui/backend/gdiplus_images_win.h"
#include "ui/skin_archive.h"

namespace ui::backend {
namespace {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

REAL F(double v) { return static_cast<REAL>(v); }

ARGB WithOpacity(DWORD argb, double opacity) {
  const auto alpha = static_cast<DWORD>(std::lround(((argb >> 24) & 0xFF) * std::clamp(opacity, 0.0, 1.0)));
  return (alpha << 24) | (argb & 0xFFFFFF);
}

// A rectangle's outline with round corners of that radius (none: square).
GpPath* RoundRectPath(double left, double top, double right, double bottom, double radius) {
  GpPath* path = nullptr;
  GdipCreatePath(FillModeAlternate, &path);
  const double r = std::min({radius, (right - left) / 2, (bottom - top) / 2});
  if (r <= 0) {
    GdipAddPathRectangle(path, F(left), F(top), F(right - left), F(bottom - top));
    return path;
  }
  const REAL d = F(2 * r);
  GdipAddPathArc(path, F(right - 2 * r), F(top), d, d, 270, 90);
  GdipAddPathArc(path, F(right - 2 * r), F(bottom - 2 * r), d, d, 0, 90);
  GdipAddPathArc(path, F(left), F(bottom - 2 * r), d, d, 90, 90);
  GdipAddPathArc(path, F(left), F(top), d, d, 180, 90);
  GdipClosePathFigure(path);
  return path;
}

// Font families by name, made once; a name the system lacks falls back to
// its sans-serif family (logged once).
GpFontFamily* Family(const std::string& name) {
  static std::mutex mu;  // guards the map
  static std::map<std::string, GpFontFamily*> families;
  std::lock_guard lock(mu);
  if (auto it = families.find(name); it != families.end()) return it->second;
  GpFontFamily* family = nullptr;
  if (GdipCreateFontFamilyFromName(platform::Widen(name).c_str(), nullptr, &family) != Ok) {
    common::Log("font not found: {}; using the system's sans-serif font", name);
    family = nullptr;
    GdipGetGenericFontFamilySansSerif(&family);
  }
  families[name] = family;
  return family;
}

// The style a font is made in: bold when asked for and the family has a
// bold face (GDI+ makes no bold of its own), else regular, logged once per
// family.
INT StyleFor(const FontInfo& info, GpFontFamily* family) {
  if (!info.bold) return FontStyleRegular;
  BOOL available = FALSE;
  if (GdipIsStyleAvailable(family, FontStyleBold, &available) == Ok && available) return FontStyleBold;
  static std::mutex mu;  // guards told
  static std::set<std::string> told;
  std::lock_guard lock(mu);
  if (told.insert(info.name).second) common::Log("font {} has no bold face; its bold text is drawn regular", info.name);
  return FontStyleRegular;
}

class Font {
 public:
  explicit Font(const FontInfo& info) {
    GpFontFamily* family = Family(info.name);
    GdipCreateFont(family, F(info.size), StyleFor(info, family), UnitPixel, &font_);
  }
  ~Font() {
    if (font_) GdipDeleteFont(font_);
  }
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  GpFont* get() const { return font_; }

 private:
  GpFont* font_ = nullptr;
};

// The layout of text as style says: typographic (no padding around the
// ink), one line or word-wrapped, ellipsis at the end, aligned.
class Format {
 public:
  explicit Format(unsigned style) {
    GpStringFormat* typographic = nullptr;
    GdipStringFormatGetGenericTypographic(&typographic);
    GdipCloneStringFormat(typographic, &format_);
    INT flags = StringFormatFlagsNoClip;
    // One line is drawn even where the box is lower than the font's line
    // (the box's clip cuts it, as on the other canvases): no line limit.
    if (style & kSingleLine) flags |= StringFormatFlagsNoWrap;
    GdipSetStringFormatFlags(format_, flags | StringFormatFlagsMeasureTrailingSpaces);
    GdipSetStringFormatTrimming(format_, (style & kEndEllipsis) ? StringTrimmingEllipsisCharacter
                                                                 : StringTrimmingNone);
    GdipSetStringFormatAlign(format_, (style & kAlignCenter)  ? StringAlignmentCenter
                                      : (style & kAlignRight) ? StringAlignmentFar
                                                              : StringAlignmentNear);
    GdipSetStringFormatLineAlign(format_, (style & kAlignVCenter)  ? StringAlignmentCenter
                                          : (style & kAlignBottom) ? StringAlignmentFar
                                                                   : StringAlignmentNear);
  }
  ~Format() {
    if (format_) GdipDeleteStringFormat(format_);
  }
  Format(const Format&) = delete;
  Format& operator=(const Format&) = delete;
  GpStringFormat* get() const { return format_; }

 private:
  GpStringFormat* format_ = nullptr;
};

// Measuring needs a graphics with the frame's settings but no frame.
GpGraphics* MeasuringGraphics() {
  static GpGraphics* graphics = [] {
    GpGraphics* g = nullptr;
    GpBitmap* one = nullptr;
    GdipCreateBitmapFromScan0(1, 1, 0, PixelFormat32bppPARGB, nullptr, &one);
    GdipGetImageGraphicsContext(one, &g);
    GdipSetTextRenderingHint(g, TextRenderingHintAntiAlias);
    return g;
  }();
  return graphics;
}

}  // namespace

bool StartGdiplus() {
  static const bool started = [] {
    ULONG_PTR token = 0;
    GdiplusStartupInput input;
    const bool ok = GdiplusStartup(&token, &input, nullptr) == Ok;
    if (!ok) common::Log("GDI+ could not start");
    return ok;
  }();
  return started;
}

GdiplusCanvas::GdiplusCanvas(void* bits, int width, int height, double scale) : scale_(scale) {
  GdipCreateBitmapFromScan0(width, height, width * 4, PixelFormat32bppPARGB, static_cast<BYTE*>(bits), &target_);
  GdipGetImageGraphicsContext(target_, &graphics_);
  GdipSetPageUnit(graphics_, UnitPixel);
  GdipScaleWorldTransform(graphics_, F(scale), F(scale), MatrixOrderPrepend);
  GdipSetSmoothingMode(graphics_, SmoothingModeAntiAlias);
  // Whole layout units are pixel edges, as in the other canvases.
  GdipSetPixelOffsetMode(graphics_, PixelOffsetModeHalf);
  GdipSetCompositingQuality(graphics_, CompositingQualityHighSpeed);
  GdipSetInterpolationMode(graphics_, InterpolationModeHighQualityBilinear);
  // Grey-scale smoothing: sub-pixel colours would fringe on the window's
  // transparent parts.
  GdipSetTextRenderingHint(graphics_, TextRenderingHintAntiAlias);
  GdipCreateImageAttributes(&pad_edges_);
  GdipSetImageAttributesWrapMode(pad_edges_, WrapModeTileFlipXY, 0, FALSE);
}

GdiplusCanvas::~GdiplusCanvas() {
  GdipDisposeImageAttributes(pad_edges_);
  GdipDeleteGraphics(graphics_);
  GdipDisposeImage(target_);
}

void GdiplusCanvas::Clear() { GdipGraphicsClear(graphics_, 0); }

void GdiplusCanvas::FillRect(const RECT& rc, DWORD argb) {
  GpSolidFill* brush = nullptr;
  GdipCreateSolidFill(argb, &brush);
  GdipFillRectangle(graphics_, brush, F(rc.left), F(rc.top), F(rc.width()), F(rc.height()));
  GdipDeleteBrush(brush);
}

void GdiplusCanvas::StrokeRect(const RECT& rc, const Pen& pen) {
  if (!pen.dashed) {
    // A solid line is filled as the ring between its outer and inner edge:
    // wine's GDI+ strokes paths through GDI, which drops the line's alpha.
    const double w = pen.width;
    GpPath* ring = RoundRectPath(rc.left, rc.top, rc.right, rc.bottom, pen.radius > 0 ? pen.radius + w / 2 : 0);
    GpPath* inner = RoundRectPath(rc.left + w, rc.top + w, rc.right - w, rc.bottom - w,
                                  std::max(0.0, pen.radius - w / 2));
    GdipAddPathPath(ring, inner, FALSE);
    GpSolidFill* brush = nullptr;
    GdipCreateSolidFill(WithOpacity(pen.color, pen.opacity), &brush);
    GdipFillPath(graphics_, brush, ring);
    GdipDeleteBrush(brush);
    GdipDeletePath(inner);
    GdipDeletePath(ring);
    return;
  }
  GpPen* line = nullptr;
  GdipCreatePen1(WithOpacity(pen.color, pen.opacity), F(pen.width), UnitWorld, &line);
  // Dash lengths are in line widths: two units on, two off.
  const REAL dash[] = {F(2.0 / pen.width), F(2.0 / pen.width)};
  GdipSetPenDashArray(line, dash, 2);
  const double half = pen.width / 2;
  GpPath* path = RoundRectPath(rc.left + half, rc.top + half, rc.right - half, rc.bottom - half, pen.radius);
  GdipDrawPath(graphics_, line, path);
  GdipDeletePath(path);
  GdipDeletePen(line);
}

void GdiplusCanvas::Stretch(GpBitmap* picture, double sx, double sy, double sw, double sh, double left, double top,
                            double right, double bottom) {
  if (sw <= 0 || sh <= 0 || right <= left || bottom <= top) return;
  GraphicsState state = 0;
  GdipSaveGraphics(graphics_, &state);
  GdipSetClipRect(graphics_, F(left), F(top), F(right - left), F(bottom - top), CombineModeIntersect);
  GdipDrawImageRectRect(graphics_, picture, F(left), F(top), F(right - left), F(bottom - top), F(sx), F(sy), F(sw),
                        F(sh), UnitPixel, pad_edges_, nullptr, nullptr);
  GdipRestoreGraphics(graphics_, state);
}

// At scales above 1 the skin's "@<scale>x" picture is drawn where there is
// one; its source and corners, given in the 1x picture's pixels, scale
// with it.
void GdiplusCanvas::DrawImage(const SkinImage& image, const RECT& dest) {
  if (image.name.empty() || dest.empty()) return;
  std::string name = scale_ != 1.0 ? ScaledImageName(image.name, scale_) : image.name;
  GpBitmap* picture = SkinPicture(name);
  if (!picture && name != image.name) picture = SkinPicture(name = image.name);
  if (!picture) return;
  UINT uw = 0;
  UINT uh = 0;
  GdipGetImageWidth(picture, &uw);
  GdipGetImageHeight(picture, &uh);
  const double w = uw;
  const double h = uh;
  if (w <= 0 || h <= 0) return;
  const double f = name != image.name ? scale_ : 1.0;
  for (const ImagePiece& p : ImagePieces(image, w, h, f, dest))
    Stretch(picture, p.sx, p.sy, p.sw, p.sh, p.left, p.top, p.right, p.bottom);
}

SIZE GdiplusCanvas::MeasureText(std::string_view text, const FontInfo& font, unsigned style, int width) {
  if (text.empty()) return {};
  const std::wstring wide = platform::Widen(text);
  Font f(font);
  Format format(style);
  const bool bounded = width >= 0 && (!(style & kSingleLine) || (style & kEndEllipsis));
  const RectF layout(0, 0, bounded ? F(width) : 1e6f, 1e6f);
  RectF box;
  GdipMeasureString(MeasuringGraphics(), wide.c_str(), static_cast<INT>(wide.size()), f.get(), &layout,
                    format.get(), &box, nullptr, nullptr);
  return {static_cast<int>(std::ceil(box.Width)), static_cast<int>(std::ceil(box.Height))};
}

void GdiplusCanvas::DrawText(std::string_view text, const RECT& rc, const FontInfo& font, DWORD argb,
                             unsigned style) {
  if (text.empty() || rc.empty()) return;
  const std::wstring wide = platform::Widen(text);
  Font f(font);
  Format format(style);
  GpSolidFill* brush = nullptr;
  GdipCreateSolidFill(argb, &brush);
  GraphicsState state = 0;
  GdipSaveGraphics(graphics_, &state);
  GdipSetClipRect(graphics_, F(rc.left), F(rc.top), F(rc.width()), F(rc.height()), CombineModeIntersect);
  // Text is placed on whole pixels, as the other canvases place it.
  GdipSetPixelOffsetMode(graphics_, PixelOffsetModeNone);
  RectF layout(F(rc.left), F(rc.top), F(rc.width()), F(rc.height()));
  if ((style & kSingleLine) && !(style & kEndEllipsis)) {
    // One line that is never cut: placed by its own size, as wide as it
    // is (a box of exactly the measured width can lose its last glyph).
    const SIZE size = MeasureText(text, font, style, -1);
    double x = rc.left;
    if (style & kAlignCenter) x = rc.left + (rc.width() - size.cx) / 2.0;
    else if (style & kAlignRight) x = rc.right - size.cx;
    layout = RectF(F(std::round(x)), F(rc.top), F(size.cx + 2.0 * font.size), F(rc.height()));
    GdipSetStringFormatAlign(format.get(), StringAlignmentNear);
  }
  GdipDrawString(graphics_, wide.c_str(), static_cast<INT>(wide.size()), f.get(), &layout, format.get(), brush);
  GdipRestoreGraphics(graphics_, state);
  GdipDeleteBrush(brush);
}

void GdiplusCanvas::PushClip(const RECT& rc, SIZE round) {
  GraphicsState state = 0;
  GdipSaveGraphics(graphics_, &state);
  clips_.push_back(state);
  const int radius = std::max(round.cx, round.cy);
  if (radius <= 0) {
    GdipSetClipRect(graphics_, F(rc.left), F(rc.top), F(rc.width()), F(rc.height()), CombineModeIntersect);
    return;
  }
  GpPath* path = RoundRectPath(rc.left, rc.top, rc.right, rc.bottom, radius);
  GdipSetClipPath(graphics_, path, CombineModeIntersect);
  GdipDeletePath(path);
}

void GdiplusCanvas::PopClip() {
  if (clips_.empty()) return;
  GdipRestoreGraphics(graphics_, clips_.back());
  clips_.pop_back();
}

}  // namespace ui::backend
