/*
 * Draws a window's control tree on a cairo surface, with text set by Pango. PaintRegion clears the
 * clip, lets a FramePainter walk the tree inside the rounded frame and adds the shadow rim; the
 * whole-frame functions lay out first and then call it. Pictures and the font map are shared by
 * the whole process and loaded once from the skin archive. The skin must therefore be open before
 * the first picture or font is asked for, since a failed lookup is remembered as well.
 */
#include "ui/painter.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <cmath>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include "common/logger.h"
#include "ui/paint_manager.h"
#include "ui/skin_archive.h"

namespace ui {
namespace {

// Decoded pictures by name; also remembers which names were missing.
class ImageCache {
 public:
  static ImageCache& Instance() {
    static ImageCache cache;
    return cache;
  }

  // A borrowed surface, or nullptr when the picture is missing or broken.
  cairo_surface_t* Get(const std::string& name) {
    // Held through the decoding, so two threads asking for the same picture decode it once.
    std::lock_guard lock(mu_);
    if (auto it = images_.find(name); it != images_.end()) return it->second;
    cairo_surface_t* surface = Decode(name);
    // A failure is stored as nullptr, so a missing picture is not looked up again on every
    // repaint.
    images_[name] = surface;
    if (!surface && missing_logged_.insert(name).second) {
      common::Log("picture not found in the skin: {}", name);
      ++missing_reports_;
    }
    return surface;
  }

  // Tells whether the skin has the entry without decoding it or reporting a miss; ScaledImageName
  // uses it to probe for variants whose absence is normal.
  bool Exists(const std::string& name) {
    {
      std::lock_guard lock(mu_);
      // A picture that was already tried answers by its result: one that failed to decode counts
      // as absent.
      if (auto it = images_.find(name); it != images_.end()) return it->second != nullptr;
      if (auto it = probed_.find(name); it != probed_.end()) return it->second;
    }
    // Read without the lock, so other threads can go on fetching pictures. Two threads may probe
    // the same name at once; each then just stores its result.
    const bool present = SkinArchive::Instance().ReadEntry(name).has_value();
    std::lock_guard lock(mu_);
    probed_[name] = present;
    return present;
  }

  int missing_reports() {
    std::lock_guard lock(mu_);
    return missing_reports_;
  }

  // Entries are never evicted, so a surface handed out by Get stays valid until this runs at exit.
  ~ImageCache() {
    for (auto& [name, surface] : images_)
      if (surface) cairo_surface_destroy(surface);
  }

 private:
  ImageCache() = default;

  // A read position in bytes that Decode owns; it must not outlive that call.
  struct Reader {
    const std::string* data;
    size_t at;
  };

  static cairo_surface_t* Decode(const std::string& name) {
    auto bytes = SkinArchive::Instance().Read(name);
    if (!bytes) return nullptr;
    Reader reader{&*bytes, 0};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* out, unsigned int length) {
          auto* r = static_cast<Reader*>(closure);
          // at never passes the size, so the subtraction cannot wrap. With 100 bytes and at 90, a
          // request for 16 fails instead of reading past the end.
          if (r->data->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
          std::copy_n(r->data->data() + r->at, length, out);
          r->at += length;
          return CAIRO_STATUS_SUCCESS;
        },
        &reader);
    // cairo reports failure through a surface in an error state, not a null pointer; it is
    // released and turned into the nullptr callers test for.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(s);
      return nullptr;
    }
    return s;
  }

  std::mutex mu_;  // guards the maps and the count
  std::map<std::string, cairo_surface_t*> images_;
  std::map<std::string, bool> probed_;
  std::set<std::string> missing_logged_;
  int missing_reports_ = 0;
};

// One font map for all windows, set up with the skin's fonts.conf (which
// maps the layouts' Chinese UI font names onto an installed font). Released
// at exit; cairo's own font caches are left to the process's end: Pango's
// pool threads may still hold fonts then, and resetting cairo's static data
// under them aborts the process.
class FontSetup {
 public:
  // Takes over the caller's reference to the map.
  explicit FontSetup(PangoFontMap* map) : map_(map) {}
  ~FontSetup() { g_object_unref(map_); }
  FontSetup(const FontSetup&) = delete;
  FontSetup& operator=(const FontSetup&) = delete;
  PangoFontMap* map() const { return map_; }

 private:
  PangoFontMap* map_;
};

// Runs once, on the thread started by FontMapBuild. Without a fonts.conf in the skin, or with one
// that fails to load, config stays null and the map uses the default configuration.
PangoFontMap* BuildFontMap() {
  FcConfig* config = nullptr;
  if (auto conf = SkinArchive::Instance().ReadEntry("fonts.conf")) {
    config = FcConfigCreate();
    if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(conf->c_str()), FcTrue) ||
        !FcConfigBuildFonts(config)) {
      common::Log("the skin's fonts.conf could not be loaded; using the system fonts");
      FcConfigDestroy(config);
      config = nullptr;
    } else {
      // The process's configuration from now on: Pango (on a thread of its
      // own) and cairo then find fontconfig set up and do not read the
      // system configuration and font caches a second time.
      FcConfigSetCurrent(config);
    }
  }
  // The FreeType kind is asked for because only a fontconfig-based map accepts the configuration
  // set below.
  PangoFontMap* fm = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  if (config) {
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(fm), config);
    // The font map holds its own reference, so the one from FcConfigCreate is dropped.
    FcConfigDestroy(config);
  }
  return fm;
}

// The font set-up takes tens of milliseconds of reading configuration and
// font caches; it runs beside the display and window set-up.
std::shared_future<PangoFontMap*>& FontMapBuild() {
  // The first call starts the build and later calls share its result. launch::async forces a real
  // thread; a deferred build would run only when someone waits for it.
  static std::shared_future<PangoFontMap*> build = std::async(std::launch::async, BuildFontMap).share();
  return build;
}

PangoFontMap* FontMap() {
  // The first caller waits here until the build is done.
  static FontSetup setup(FontMapBuild().get());
  return setup.map();
}

// Splits 0xAARRGGBB into fractions: 0x80FF0000 gives red 1.0 with alpha 128/255, about 0.5. The
// colour is not premultiplied, as cairo expects here.
void SetColor(cairo_t* cr, DWORD argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                        (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0);
}

bool Overlaps(const RECT& a, const RECT& b) { return !Intersect(a, b).empty(); }

class FramePainter {
 public:
  FramePainter(CPaintManagerUI& pm, cairo_t* cr, double scale) : pm_(pm), cr_(cr), scale_(scale) {
    context_ = pango_font_map_create_context(FontMap());
    // Takes over the scale and font options of cr, so cr must be scaled before the painter is
    // made.
    pango_cairo_update_context(cr_, context_);
  }
  ~FramePainter() { g_object_unref(context_); }
  FramePainter(const FramePainter&) = delete;
  FramePainter& operator=(const FramePainter&) = delete;

  void Paint(CControlUI* control, const RECT& clip) {
    if (!control->IsVisible()) return;
    const RECT& rc = control->GetPos();
    // Only the control's own drawing is skipped outside the clip; its children are still visited,
    // since a floating one may stick out into it.
    if (Overlaps(rc, clip)) PaintControl(control);
    if (auto* container = dynamic_cast<CContainerUI*>(control)) {
      // Children in flow first, floating ones above them.
      for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < container->GetCount(); ++i) {
          CControlUI* child = container->GetItemAt(i);
          // Pass 0 draws the children in flow, pass 1 the floating ones. HitTest looks in the
          // reverse order, so a click lands on what is seen on top.
          if (child->IsFloat() == (pass == 1)) Paint(child, clip);
        }
    }
  }

  void DrawImage(const std::string& name, const RECT& rc) {
    if (name.empty() || rc.empty()) return;
    const std::string scaled = scale_ != 1.0 ? ScaledImageName(name, scale_) : name;
    cairo_surface_t* img = ImageCache::Instance().Get(scaled);
    if (!img) return;
    const int w = cairo_image_surface_get_width(img);
    const int h = cairo_image_surface_get_height(img);
    if (w <= 0 || h <= 0) return;
    cairo_save(cr_);
    cairo_rectangle(cr_, rc.left, rc.top, rc.width(), rc.height());
    cairo_clip(cr_);
    cairo_translate(cr_, rc.left, rc.top);
    // Stretches the whole picture over the box, whatever its pixel size. A 40 pixel wide picture
    // in a 20 unit box is halved here, and a window scale of 2 brings it back to one to one.
    cairo_scale(cr_, static_cast<double>(rc.width()) / w, static_cast<double>(rc.height()) / h);
    cairo_set_source_surface(cr_, img, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
    // Extends the edge pixels, so smoothing does not mix transparency into the border. Filter and
    // extend belong to the source pattern and must be set after it.
    cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
    cairo_paint(cr_);
    cairo_restore(cr_);
  }

 private:
  void PaintControl(CControlUI* c) {
    const RECT& rc = c->GetPos();
    if (rc.empty()) return;
    // A colour with zero alpha would draw nothing, so the fill is skipped.
    if (c->GetBkColor() >> 24) {
      SetColor(cr_, c->GetBkColor());
      cairo_rectangle(cr_, rc.left, rc.top, rc.width(), rc.height());
      cairo_fill(cr_);
    }
    if (auto* edit = dynamic_cast<CEditUI*>(c); edit && (edit->GetNativeBkColor() >> 24)) {
      SetColor(cr_, edit->GetNativeBkColor());
      cairo_rectangle(cr_, rc.left, rc.top, rc.width(), rc.height());
      cairo_fill(cr_);
    }
    // A progress bar draws its own pictures and text under its own clip, so the steps below are
    // not for it.
    if (auto* progress = dynamic_cast<CProgressUI*>(c)) return PaintProgress(progress);
    DrawImage(c->GetBkImage(), rc);
    if (auto* button = dynamic_cast<CButtonUI*>(c)) DrawImage(StateImage(button), rc);
    if (auto* label = dynamic_cast<CLabelUI*>(c)) PaintText(label);
    // Last, so that no picture or text covers the mark.
    if (c == pm_.GetFocus()) PaintFocus(rc);
  }

  // Picks the first state that applies and has a picture: disabled, selected, pushed, hot, normal.
  // A disabled button without its own picture goes straight to the normal one, and a selected
  // option keeps its selected picture under the pointer.
  std::string StateImage(CButtonUI* b) {
    auto* option = dynamic_cast<COptionUI*>(b);
    if (!b->IsEnabled())
      return !b->GetDisabledImage().empty() ? b->GetDisabledImage() : b->GetNormalImage();
    if (option && option->IsSelected() && !option->GetSelectedImage().empty())
      return option->GetSelectedImage();
    if (pm_.GetPushed() == b && !b->GetPushedImage().empty()) return b->GetPushedImage();
    // A pushed button without a pushed picture shows the hot one, even while the pointer is
    // dragged off it.
    if ((pm_.GetHot() == b || pm_.GetPushed() == b) && !b->GetHotImage().empty()) return b->GetHotImage();
    return b->GetNormalImage();
  }

  void PaintProgress(CProgressUI* p) {
    const RECT& rc = p->GetPos();
    cairo_save(cr_);
    const SIZE round = p->GetBorderRound();
    if (round.cx > 0 || round.cy > 0) {
      RoundRectPath(rc, round.cx, round.cy);
      cairo_clip(cr_);
    }
    DrawImage(p->GetBkImage(), rc);
    const RECT fore = p->GetForeRect();
    if (!fore.empty()) {
      cairo_rectangle(cr_, fore.left, fore.top, fore.width(), fore.height());
      cairo_clip(cr_);
      // Drawn over the full box but clipped to the fore rectangle, so the picture is uncovered
      // rather than squeezed: a fore rectangle over the left 100 units of a 200 unit bar shows the
      // left half of the picture.
      DrawImage(p->GetForeImage(), rc);
    }
    cairo_restore(cr_);
    // After the restore, so the fore and corner clips do not cut the text.
    PaintText(p);
  }

  void PaintText(CLabelUI* label) {
    const std::string text = label->GetText();
    if (text.empty()) return;
    RECT rc = label->GetPos();
    const RECT tp = label->GetTextPadding();
    rc = {rc.left + tp.left, rc.top + tp.top, rc.right - tp.right, rc.bottom - tp.bottom};
    // Padding larger than the control leaves no room, and nothing is drawn.
    if (rc.empty()) return;
    auto* button = dynamic_cast<CButtonUI*>(label);
    DWORD color = label->IsEnabled() ? label->GetTextColor() : label->GetDisabledTextColor();
    // A hot text colour of 0 means none is set.
    if (button && label->IsEnabled() && pm_.GetHot() == button && button->GetHotTextColor())
      color = button->GetHotTextColor();

    const FontInfo& font = pm_.GetFont(label->GetFont());
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, font.name.c_str());
    // An absolute size is in layout units, not points, so the screen's DPI does not change it. A
    // size of 12 is passed as 12 * 1024.
    pango_font_description_set_absolute_size(desc, font.size * PANGO_SCALE);
    pango_font_description_set_weight(desc, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    PangoLayout* layout = pango_layout_new(context_);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    const unsigned style = label->GetTextStyle();
    pango_layout_set_width(layout, rc.width() * PANGO_SCALE);
    if (style & kSingleLine) {
      pango_layout_set_single_paragraph_mode(layout, TRUE);
      pango_layout_set_ellipsize(layout, (style & kEndEllipsis) ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
      // A set width would wrap the text; -1 keeps it on one line, and the clip below cuts off what
      // does not fit.
      if (!(style & kEndEllipsis)) pango_layout_set_width(layout, -1);
    } else {
      // Breaks between words, and inside a word only when it is wider than the line.
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    int tw = 0;
    int th = 0;
    // Measured after width and wrapping are set, since both change the result.
    pango_layout_get_pixel_size(layout, &tw, &th);
    double x = rc.left;
    // The text block is moved as a whole. In a box 100 wide, a text of 41 starts 29.5 in, which is
    // rounded below to a whole unit; a text wider than the box is cut at both ends.
    if (style & kAlignCenter) x = rc.left + (rc.width() - tw) / 2.0;
    else if (style & kAlignRight) x = rc.right - tw;
    double y = rc.top;
    if (style & kAlignVCenter) y = rc.top + (rc.height() - th) / 2.0;
    else if (style & kAlignBottom) y = rc.bottom - th;
    cairo_save(cr_);
    cairo_rectangle(cr_, rc.left, rc.top, rc.width(), rc.height());
    cairo_clip(cr_);
    SetColor(cr_, color);
    cairo_move_to(cr_, std::round(x), std::round(y));
    pango_cairo_show_layout(cr_, layout);
    cairo_restore(cr_);
    g_object_unref(layout);
  }

  void PaintFocus(const RECT& rc) {
    cairo_save(cr_);
    SetColor(cr_, 0xFF0080FF);
    // A line one unit wide lies half a unit to each side of its path, so the path is inset by 0.5:
    // in a box from 0 to 10 it runs from 0.5 to 9.5 and covers exactly 0 to 10.
    cairo_set_line_width(cr_, 1.0);
    const double dash[] = {2.0, 2.0};
    cairo_set_dash(cr_, dash, 2, 0);
    // Inside the control's own box, so repainting the control repaints it.
    cairo_rectangle(cr_, rc.left + 0.5, rc.top + 0.5, rc.width() - 1, rc.height() - 1);
    cairo_stroke(cr_);
    cairo_restore(cr_);
  }

 public:
  void RoundRectPath(const RECT& rc, double rx, double ry) {
    RoundRectPath(rc.left, rc.top, rc.right, rc.bottom, rx, ry);
  }
  void RoundRectPath(double left, double top, double right, double bottom, double rx, double ry) {
    // One radius serves both directions: the larger of the two, capped at half of each side. Radii
    // 8 and 4 in a box of 100 by 10 give 5.
    const double r = std::min({std::max(rx, ry), (right - left) / 2, (bottom - top) / 2});
    if (r <= 0) {
      cairo_rectangle(cr_, left, top, right - left, bottom - top);
      return;
    }
    // Keeps cairo from joining an earlier current point to the first arc.
    cairo_new_sub_path(cr_);
    // The arcs run clockwise from the top right; cairo adds the straight edges between them.
    cairo_arc(cr_, right - r, top + r, r, -M_PI / 2, 0);
    cairo_arc(cr_, right - r, bottom - r, r, 0, M_PI / 2);
    cairo_arc(cr_, left + r, bottom - r, r, M_PI / 2, M_PI);
    cairo_arc(cr_, left + r, top + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr_);
  }

 private:
  CPaintManagerUI& pm_;
  cairo_t* cr_;
  double scale_;
  PangoContext* context_;
};

}  // namespace

std::string ScaledImageName(std::string_view name, double scale) {
  const std::string base(name);
  if (scale == 1.0) return base;
  const auto dot = base.rfind('.');
  if (dot == std::string::npos) return base;
  char factor[32];
  // %g drops trailing zeros, so a scale of 2.0 reads "@2x".
  std::snprintf(factor, sizeof factor, "@%gx", scale);
  std::string scaled = base.substr(0, dot) + factor + base.substr(dot);
  return ImageCache::Instance().Exists(scaled) ? scaled : base;
}

int MissingImageReports() { return ImageCache::Instance().missing_reports(); }

// Starts the font set-up and returns without waiting. Calling it is optional, but the skin must be
// open by then, because its fonts.conf is read only once.
void PrepareFonts() {
  FontMapBuild();
}

// Draws the positions as they stand and runs no layout; TakeDirty must have done that. The clip is
// in layout units, and the surface stays the caller's.
void PaintRegion(CPaintManagerUI& manager, cairo_surface_t* surface, double scale, const RECT& clip) {
  CControlUI* root = manager.GetRoot();
  if (!root || clip.empty()) return;
  const SIZE client = manager.GetClientSize();
  const WindowAttributes& win = manager.window();
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, scale, scale);
  cairo_rectangle(cr, clip.left, clip.top, clip.width(), clip.height());
  cairo_clip(cr);
  // CLEAR makes the clipped area transparent whatever the source is. OVER must be back before the
  // tree is drawn, or the drawing would erase too.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  {
    // Lives in its own block so that it is gone before the cr it borrows is destroyed.
    FramePainter painter(manager, cr, scale);
    // Round corners: nothing is drawn outside the rounded frame.
    cairo_save(cr);
    const RECT frame{0, 0, client.cx, client.cy};
    if (win.round_corner.cx > 0 || win.round_corner.cy > 0) {
      painter.RoundRectPath(frame, win.round_corner.cx, win.round_corner.cy);
      cairo_clip(cr);
    }
    painter.Paint(root, clip);
    // The shadow edge: a soft rim of the shadow colour just inside the frame.
    if (win.show_shadow && win.shadow_size > 0) {
      const double darkness = win.shadow_darkness >= 0 ? win.shadow_darkness / 100.0 : 0.35;
      const double alpha = ((win.shadow_color >> 24) & 0xFF) / 255.0 * darkness;
      for (int i = 0; i < win.shadow_size; ++i) {
        // Fades in equal steps: with a size of 4 the lines get 1, 0.75, 0.5 and 0.25 of alpha. A
        // colour alpha of 255 and the default darkness make alpha 0.35.
        const double a = alpha * (win.shadow_size - i) / win.shadow_size;
        cairo_set_source_rgba(cr, ((win.shadow_color >> 16) & 0xFF) / 255.0,
                              ((win.shadow_color >> 8) & 0xFF) / 255.0, (win.shadow_color & 0xFF) / 255.0, a);
        cairo_set_line_width(cr, 1.0);
        const double inset = i + 0.5;
        cairo_new_path(cr);
        painter.RoundRectPath(inset, inset, client.cx - inset, client.cy - inset,
                              std::max(0.0, win.round_corner.cx - inset), std::max(0.0, win.round_corner.cy - inset));
        cairo_stroke(cr);
      }
    }
    cairo_restore(cr);
  }
  cairo_destroy(cr);
  // Finishes pending drawing, so code that reads the pixels directly sees the frame.
  cairo_surface_flush(surface);
}

// The caller owns the returned surface and must destroy it.
cairo_surface_t* RenderFrame(CPaintManagerUI& manager, double scale) {
  const RECT all = [&] {
    // Called for its layout pass; the region it returns is dropped because the whole frame is
    // painted anyway.
    manager.TakeDirty();
    const SIZE c = manager.GetClientSize();
    return RECT{0, 0, c.cx, c.cy};
  }();
  // Rounded to whole pixels: 101 units at 1.5 are 151.5 and give 152.
  cairo_surface_t* surface = cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, static_cast<int>(std::lround(all.right * scale)),
      static_cast<int>(std::lround(all.bottom * scale)));
  PaintRegion(manager, surface, scale, all);
  return surface;
}

bool RenderToPng(CPaintManagerUI& manager, const std::string& path, double scale) {
  cairo_surface_t* surface = RenderFrame(manager, scale);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  // Released whether or not the file could be written.
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace ui

// Pango keeps a few fontconfig patterns in process-wide caches that it never
// frees, and SDL keeps its session-bus connection for the process's life;
// they are not ours to release.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
// The leak checker's runtime looks this function up by name, so the name and the C linkage must
// stay. The option keeps the list of matched suppressions out of the output.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
