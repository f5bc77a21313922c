/*
 * Decodes the skin archive's PNGs on first request and keeps the results in one process-wide map
 * until exit. SkinPicture holds the cache's mutex through both lookup and decoding, so two threads
 * asking for one name cannot decode it twice. A failure is stored as nullptr, so later calls
 * return it without trying again.
 */
#include "ui/backend/cairo_images.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "common/logger.h"
#include "ui/skin_archive.h"

namespace ui::backend {
namespace {

class ImageCache {
 public:
  static ImageCache& Instance() {
    static ImageCache cache;
    return cache;
  }

  cairo_surface_t* Get(const std::string& name) {
    std::lock_guard lock(mu_);
    if (auto it = images_.find(name); it != images_.end()) return it->second;
    cairo_surface_t* surface = Decode(name);
    images_[name] = surface;
    // An archive entry that cannot be read and one that fails to decode both arrive here as
    // nullptr and are logged alike.
    if (!surface && missing_logged_.insert(name).second) {
      common::Log("picture not found in the skin: {}", name);
      ++missing_reports_;
    }
    return surface;
  }

  int missing_reports() {
    std::lock_guard lock(mu_);
    return missing_reports_;
  }

  ~ImageCache() {
    for (auto& [name, surface] : images_)
      if (surface) cairo_surface_destroy(surface);
  }

 private:
  ImageCache() = default;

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
          // at never passes the size, so the subtraction cannot wrap: with 100 bytes and at 90, a
          // request for 20 fails because 10 remain.
          if (r->data->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
          std::copy_n(r->data->data() + r->at, length, out);
          r->at += length;
          return CAIRO_STATUS_SUCCESS;
        },
        &reader);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
      // On failure cairo returns an error surface, not null, which is released like any other.
      cairo_surface_destroy(s);
      return nullptr;
    }
    return s;
  }

  std::mutex mu_;  // guards the map, the logged names and the count
  std::map<std::string, cairo_surface_t*> images_;
  std::set<std::string> missing_logged_;
  int missing_reports_ = 0;
};

}  // namespace

cairo_surface_t* SkinPicture(const std::string& name) { return ImageCache::Instance().Get(name); }

int MissingPictureReports() { return ImageCache::Instance().missing_reports(); }

}  // namespace ui::backend
