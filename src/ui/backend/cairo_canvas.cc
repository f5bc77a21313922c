#include "ui/backend/cairo_canvas.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "ui/backend/cairo_images.h"
#include "ui/backend/pango_fonts.h"
#include "ui/skin_archive.h"

namespace ui::backend {

CairoCanvas::CairoCanvas(cairo_t* cr, double scale) : cr_(cr), scale_(scale) {
  context_ = pango_font_map_create_context(FontMap());
  // Copies the context's transformation and font options into the Pango context. This happens
  // once, so cr has to be scaled already or text would be laid out for the wrong resolution.
  pango_cairo_update_context(cr_, context_);
}

CairoCanvas::~CairoCanvas() {
  // Undoes clips still open, so that the borrowed context goes back to its owner at the save depth
  // it came with.
  for (; clips_ > 0; --clips_) cairo_restore(cr_);
  g_object_unref(context_);
}

void CairoCanvas::SetColor(DWORD argb, double opacity) {
  // Splits 0xAARRGGBB into cairo's 0 to 1 channels, with the colour not premultiplied. Opacity
  // multiplies the alpha only: 0x80FF0000 at 0.5 gives red 1.0 and alpha of about 0.25.
  cairo_set_source_rgba(cr_, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        ((argb >> 24) & 0xFF) / 255.0 * opacity);
}

void CairoCanvas::RoundRectPath(double left, double top, double right, double bottom, double radius) {
  // Limits the radius to half the shorter side so that the arcs cannot overlap: a 100 by 20 box
  // with radius 16 gets 10. A zero or negative result takes the plain rectangle.
  const double r = std::min({radius, (right - left) / 2, (bottom - top) / 2});
  if (r <= 0) {
    cairo_rectangle(cr_, left, top, right - left, bottom - top);
    return;
  }
  // Starts without a current point; otherwise cairo would join the previous point to the first arc
  // with a line. The arcs then run clockwise from the top right, and cairo adds the straight sides
  // between them.
  cairo_new_sub_path(cr_);
  cairo_arc(cr_, right - r, top + r, r, -M_PI / 2, 0);
  cairo_arc(cr_, right - r, bottom - r, r, 0, M_PI / 2);
  cairo_arc(cr_, left + r, bottom - r, r, M_PI / 2, M_PI);
  cairo_arc(cr_, left + r, top + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr_);
}

void CairoCanvas::Clear() {
  // CLEAR sets the pixels to fully transparent, which painting a transparent colour with OVER
  // would not do. OVER is put back because the other drawing calls rely on it.
  cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr_);
  cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
}

void CairoCanvas::FillRect(const RECT& rc, DWORD argb) {
  SetColor(argb);
  cairo_rectangle(cr_, rc.left, rc.top, rc.width(), rc.height());
  cairo_fill(cr_);
}

void CairoCanvas::StrokeRect(const RECT& rc, const Pen& pen) {
  // Line width and dashes are context state; the save keeps them from leaking into later strokes.
  cairo_save(cr_);
  SetColor(pen.color, pen.opacity);
  cairo_set_line_width(cr_, pen.width);
  if (pen.dashed) {
    const double dash[] = {2.0, 2.0};
    cairo_set_dash(cr_, dash, 2, 0);
  }
  cairo_new_path(cr_);
  // Cairo centres a stroke on its path, so the path moves inwards by half the width. For a box
  // from 0 to 10 and width 2 it runs from 1 to 9, and the ink covers 0 to 10 without spilling out.
  const double half = pen.width / 2;
  RoundRectPath(rc.left + half, rc.top + half, rc.right - half, rc.bottom - half, pen.radius);
  cairo_stroke(cr_);
  cairo_restore(cr_);
}

void CairoCanvas::Stretch(cairo_surface_t* picture, double sx, double sy, double sw, double sh, double left,
                          double top, double right, double bottom) {
  // Drops empty or inverted areas, which the nine-cell drawing can produce, and keeps the scale
  // factors below from dividing by zero.
  if (sw <= 0 || sh <= 0 || right <= left || bottom <= top) return;
  const int w = cairo_image_surface_get_width(picture);
  const int h = cairo_image_surface_get_height(picture);
  // A part is drawn from a surface of its own, so the edge pixels it pads
  // with are its own, not its neighbours in the picture.
  const bool whole = sx == 0 && sy == 0 && sw == w && sh == h;
  cairo_surface_t* part = whole ? picture : cairo_surface_create_for_rectangle(picture, sx, sy, sw, sh);
  cairo_save(cr_);
  // The clip is set before the translation and scaling, while coordinates are still layout units.
  // A 10 by 10 part over a 40 by 20 area then gets factors 4 and 2.
  cairo_rectangle(cr_, left, top, right - left, bottom - top);
  cairo_clip(cr_);
  cairo_translate(cr_, left, top);
  cairo_scale(cr_, (right - left) / sw, (bottom - top) / sh);
  cairo_set_source_surface(cr_, part, 0, 0);
  // Filter and extend belong to the pattern that cairo_set_source_surface just created, so they
  // must follow it. PAD repeats the edge pixels where the filter samples outside; without it the
  // borders would blend with transparency.
  cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
  cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
  cairo_paint(cr_);
  cairo_restore(cr_);
  // Only a surface created here is released; the whole picture belongs to the caller.
  if (!whole) cairo_surface_destroy(part);
}

// At scales above 1 the skin's "@<scale>x" picture is drawn where there is
// one; its source and corners, given in the 1x picture's pixels, scale
// with it.
void CairoCanvas::DrawImage(const SkinImage& image, const RECT& dest) {
  if (image.name.empty() || dest.empty()) return;
  const std::string name = scale_ != 1.0 ? ScaledImageName(image.name, scale_) : image.name;
  cairo_surface_t* picture = SkinPicture(name);
  if (!picture) return;
  const int w = cairo_image_surface_get_width(picture);
  const int h = cairo_image_surface_get_height(picture);
  if (w <= 0 || h <= 0) return;
  const double f = name != image.name ? scale_ : 1.0;
  for (const ImagePiece& p : ImagePieces(image, w, h, f, dest))
    Stretch(picture, p.sx, p.sy, p.sw, p.sh, p.left, p.top, p.right, p.bottom);
}

PangoLayout* CairoCanvas::Layout(std::string_view text, const FontInfo& font, unsigned style, int width) {
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, font.name.c_str());
  // An absolute size is in Pango units of the layout, not in points, so size 14 does not depend on
  // a font resolution.
  pango_font_description_set_absolute_size(desc, font.size * PANGO_SCALE);
  pango_font_description_set_weight(desc, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  PangoLayout* layout = pango_layout_new(context_);
  pango_layout_set_font_description(layout, desc);
  // The layout keeps its own copy of the description, so this one can go at once.
  pango_font_description_free(desc);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  pango_layout_set_width(layout, width < 0 ? -1 : width * PANGO_SCALE);
  if (style & kSingleLine) {
    // Keeps line breaks in the text from starting new lines. Ellipsizing needs the width set
    // above, while plain single-line text must lose it or it would wrap.
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_ellipsize(layout, (style & kEndEllipsis) ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
    if (!(style & kEndEllipsis)) pango_layout_set_width(layout, -1);
  } else {
    // Breaks between words first, and inside a word only when it does not fit on a line by itself.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  }
  return layout;
}

SIZE CairoCanvas::MeasureText(std::string_view text, const FontInfo& font, unsigned style, int width) {
  PangoLayout* layout = Layout(text, font, style, width);
  SIZE size;
  pango_layout_get_pixel_size(layout, &size.cx, &size.cy);
  g_object_unref(layout);
  return size;
}

void CairoCanvas::DrawText(std::string_view text, const RECT& rc, const FontInfo& font, DWORD argb,
                           unsigned style) {
  if (text.empty() || rc.empty()) return;
  PangoLayout* layout = Layout(text, font, style, rc.width());
  int tw = 0;
  int th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  double x = rc.left;
  // Moves the text block as a whole: a block 40 wide in a box of 100 starts 30 from the left. A
  // block wider than the box gives a negative offset, and the clip below cuts both ends.
  if (style & kAlignCenter) x = rc.left + (rc.width() - tw) / 2.0;
  else if (style & kAlignRight) x = rc.right - tw;
  double y = rc.top;
  if (style & kAlignVCenter) y = rc.top + (rc.height() - th) / 2.0;
  else if (style & kAlignBottom) y = rc.bottom - th;
  cairo_save(cr_);
  cairo_rectangle(cr_, rc.left, rc.top, rc.width(), rc.height());
  cairo_clip(cr_);
  SetColor(argb);
  // Rounds the start to whole layout units, as centring can give halves such as 12.5.
  cairo_move_to(cr_, std::round(x), std::round(y));
  pango_cairo_show_layout(cr_, layout);
  cairo_restore(cr_);
  g_object_unref(layout);
}

void CairoCanvas::PushClip(const RECT& rc, SIZE round) {
  cairo_save(cr_);
  // Cairo has one radius for both axes here, so the larger of the two is used. The new clip
  // intersects the current one and can only narrow it.
  RoundRectPath(rc.left, rc.top, rc.right, rc.bottom, std::max(round.cx, round.cy));
  cairo_clip(cr_);
  ++clips_;
}

void CairoCanvas::PopClip() {
  // An unmatched pop is ignored; a restore without its save would put the cairo context into an
  // error state and stop all further drawing.
  if (clips_ == 0) return;
  cairo_restore(cr_);
  --clips_;
}

}  // namespace ui::backend
