/*
 * Turns a skin picture's name into a GDI+ bitmap: a miss in the process-wide cache reads the bytes
 * from the skin archive, decodes them through a memory stream and stores the result, which later
 * calls share.
 */
#include "ui/backend/gdiplus_images_win.h"

#include <shlwapi.h>

#include <map>
#include <mutex>

#include "common/logger.h"
#include "ui/skin_archive.h"

namespace ui::backend {
namespace {

using namespace Gdiplus::DllExports;

// Decoded into premultiplied 32-bit bitmaps, the form GDI+ draws fastest.
Gdiplus::GpBitmap* Decode(const std::string& name) {
  auto bytes = SkinArchive::Instance().Read(name);
  if (!bytes) return nullptr;
  IStream* stream =
      SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes->data()), static_cast<UINT>(bytes->size()));
  if (!stream) return nullptr;
  Gdiplus::GpBitmap* decoded = nullptr;
  const Gdiplus::GpStatus status = GdipCreateBitmapFromStream(stream, &decoded);
  // Drops only this function's reference; GDI+ holds its own for as long as decoded may still read
  // from the stream.
  stream->Release();
  if (status != Gdiplus::Ok || !decoded) return nullptr;
  UINT w = 0;
  UINT h = 0;
  GdipGetImageWidth(decoded, &w);
  GdipGetImageHeight(decoded, &h);
  Gdiplus::GpBitmap* copy = nullptr;
  if (GdipCloneBitmapAreaI(0, 0, static_cast<INT>(w), static_cast<INT>(h), PixelFormat32bppPARGB, decoded, &copy) !=
      Gdiplus::Ok)
    copy = nullptr;
  GdipDisposeImage(decoded);
  return copy;
}

}  // namespace

Gdiplus::GpBitmap* SkinPicture(const std::string& name) {
  static std::mutex mu;  // guards the cache
  static std::map<std::string, Gdiplus::GpBitmap*> cache;
  // Held through the decoding too, so two threads asking for one new name decode it once.
  std::lock_guard lock(mu);
  if (auto it = cache.find(name); it != cache.end()) return it->second;
  Gdiplus::GpBitmap* picture = Decode(name);
  // A null result is stored as well, so a failed name is neither read nor logged again.
  cache[name] = picture;
  if (!picture) common::Log("picture not found in the skin: {}", name);
  return picture;
}

}  // namespace ui::backend
