// The skin's pictures decoded by GDI+ (PNG through the system's codecs),
// each once per process. Internal to the Windows backend.
#pragma once

#include <string>

#include <windows.h>
#include <objidl.h>  // IStream and PROPID, left out by WIN32_LEAN_AND_MEAN
#include <gdiplus.h>

namespace ui::backend {

// The picture of that name in the skin, or nullptr (logged once per name)
// when it is missing or cannot be decoded. Owned by the cache.
Gdiplus::GpBitmap* SkinPicture(const std::string& name);

}  // namespace ui::backend
