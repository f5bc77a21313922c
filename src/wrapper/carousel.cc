/*
 * Supplies the carousel's pictures and moves its slots. Download, on its own thread, fills the
 * cache folder and marks each item ready under the mutex; Picture reads the same items under it
 * and picks the downloaded file or the skin's. Carousel holds the shared images and the controls,
 * and asks for a path each time it shows a slot.
 */
#include "wrapper/carousel.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/http/http_curl.h"
#include "common/http/http_response.h"
#include "common/http/http_winhttp.h"
#include "common/product_settings.h"
#include "platform/paths.h"

namespace wrapper {

namespace fs = std::filesystem;

std::string CarouselCacheFolder() {
  const global_config::GlobalConfig& config = global_config::Config();
  const std::string base = common::ProductSettings::Instance().TempFolder(common::kTempInstallResources);
  const std::string app = config.app_id.empty() ? std::string("Velnora") : config.app_id;
  // The app id comes from the caller's command line, and this folder is
  // emptied: an id that could name another folder ("x\..\..") caches under
  // the product's own name instead.
  if (auto folder = platform::ChildPath(base, fmt::format("{}_{}", config.channel_id, app))) return *folder;
  return platform::JoinPath(base, fmt::format("{}_Velnora", config.channel_id));
}

void CarouselImages::Download(const std::string& cache_folder) {
  std::error_code ec;
  const fs::path host_folder = platform::HostPath(cache_folder);
  fs::remove_all(host_folder, ec);
  fs::create_directories(host_folder, ec);
  // The list keeps its length after construction, so the count and the indexes stay valid between
  // the locked sections below.
  const size_t count = items().size();
  for (size_t i = 0; i < count; ++i) {
    std::string url;
    const std::string path = platform::JoinPath(cache_folder, fmt::format("carousel_{}.png", i));
    {
      // Held only to set the path and copy the URL. The download runs unlocked, so the window
      // thread does not wait for the network in Picture.
      std::lock_guard<std::mutex> lock(mu_);
      items_[i].local_path = path;
      url = items_[i].url;
    }
    const fs::path host = platform::HostPath(path);
    fs::remove_all(host, ec);
    // Certificates stay verified (the product's TLS rule); a picture from a
    // server that cannot prove who it is is not shown.
    common::HttpResponse r = common::CurlDownload(url, path);
    if (!common::HttpSucceeded(r)) {
      // Clears whatever the first attempt left, so the fallback starts without a partial file.
      fs::remove(host, ec);
      r = common::WinHttpDownload(url, path);
    }
    // A successful response is not enough: the file must also exist on disk.
    const bool ready = common::HttpSucceeded(r) && fs::is_regular_file(host, ec);
    std::lock_guard<std::mutex> lock(mu_);
    items_[i].ready = ready;
  }
}

std::string CarouselImages::Picture(int slot) const {
  std::lock_guard<std::mutex> lock(mu_);
  // All or nothing: with two items, one failed, all four slots use the skin; with both ready,
  // slots 0 and 1 use the files and 2 and 3 the skin. An empty list starts as not ready.
  bool all_ready = !items_.empty();
  for (const auto& item : items_) all_ready = all_ready && item.ready;
  if (slot < static_cast<int>(items_.size()) && all_ready) return items_[static_cast<size_t>(slot)].local_path;
  return fmt::format("img/carousel_{}.png", slot);
}

std::vector<global_config::CarouselItem> CarouselImages::items() const {
  std::lock_guard<std::mutex> lock(mu_);
  return items_;
}

void Carousel::Attach(ui::CPaintManagerUI& pm, std::shared_ptr<const CarouselImages> images) {
  images_ = std::move(images);
  label_ = pm.FindControl<ui::CLabelUI>("carousel_label");
  for (int i = 0; i < kCarouselSlots; ++i) dots_[i] = pm.FindControl<ui::CButtonUI>(fmt::format("carousel_{}_btn", i));
}

std::string Carousel::Picture(int slot) const {
  return images_ ? images_->Picture(slot) : fmt::format("img/carousel_{}.png", slot);
}

void Carousel::ShowCarouselImage(int n) {
  // The old dot is cleared before the new one is lit, so showing the current slot again leaves its
  // dot lit.
  if (dots_[slot_]) dots_[slot_]->SetBkImage("img/carousel_disable_btn.png");
  // Wraps in both directions: 4 becomes 0 and -1 becomes 3. The mask works because the slot count
  // is 4, a power of two.
  const int slot = n & 3;
  if (dots_[slot]) dots_[slot]->SetBkImage("img/carousel_enable_btn.png");
  if (label_) label_->SetBkImage(Picture(slot));
  slot_ = slot;
}

void Carousel::ShowFirst() {
  if (label_) label_->SetBkImage(Picture(0));
  // Next continues from here with slot 1.
  slot_ = 0;
}

int Carousel::DotIndex(const ui::CControlUI* control) const {
  for (int i = 0; i < kCarouselSlots; ++i) {
    // A dot missing from the layout is stored as null, so a null control must not be compared with
    // it.
    if (control && dots_[i] == control) return i;
  }
  return -1;
}

}  // namespace wrapper
