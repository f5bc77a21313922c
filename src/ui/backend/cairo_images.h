// The skin's pictures decoded into cairo surfaces, once per name, for every
// window of the process. Internal to the backend.
#pragma once

#include <cairo.h>

#include <string>

namespace ui::backend {

// A borrowed surface, or nullptr when the picture is missing or broken (a
// missing name is logged once). Any thread.
cairo_surface_t* SkinPicture(const std::string& name);
// How many times a missing picture was logged.
int MissingPictureReports();

}  // namespace ui::backend
