// The fonts the cairo canvas draws text with: one Pango font map for the
// process, set up from the skin's fonts.conf (which maps the layouts'
// Windows UI font names onto installed fonts). Internal to the backend.
#pragma once

#include <pango/pangocairo.h>

namespace ui::backend {

// Starts setting up the fonts on a worker thread (once per process), so it
// runs beside other start-up work; FontMap waits for it.
void PrepareFonts();
PangoFontMap* FontMap();

}  // namespace ui::backend
