#include "ui/backend/pango_fonts.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangofc-fontmap.h>

#include <future>

#include "common/logger.h"
#include "ui/skin_archive.h"

namespace ui::backend {
namespace {

// Released at exit; cairo's own font caches are left to the process's end:
// Pango's pool threads may still hold fonts then, and resetting cairo's
// static data under them aborts the process.
class FontSetup {
 public:
  explicit FontSetup(PangoFontMap* map) : map_(map) {}
  ~FontSetup() { g_object_unref(map_); }
  FontSetup(const FontSetup&) = delete;
  FontSetup& operator=(const FontSetup&) = delete;
  PangoFontMap* map() const { return map_; }

 private:
  PangoFontMap* map_;
};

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
  PangoFontMap* fm = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  if (config) {
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(fm), config);
    FcConfigDestroy(config);
  }
  return fm;
}

// The font set-up takes tens of milliseconds of reading configuration and
// font caches; it runs beside the display and window set-up.
std::shared_future<PangoFontMap*>& FontMapBuild() {
  static std::shared_future<PangoFontMap*> build = std::async(std::launch::async, BuildFontMap).share();
  return build;
}

}  // namespace

void PrepareFonts() { FontMapBuild(); }

PangoFontMap* FontMap() {
  static FontSetup setup(FontMapBuild().get());
  return setup.map();
}

}  // namespace ui::backend

// Pango keeps a few fontconfig patterns in process-wide caches that it never
// frees, and SDL keeps its session-bus connection for the process's life;
// they are not ours to release.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
