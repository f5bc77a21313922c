// The installing card's carousel: four slots shown in `carousel_label`, one
// after another every five seconds, with four dots marking the current one.
// The pictures are the skin's "img/carousel_{0..3}.png" unless the install
// configuration names image URLs and every one of them was downloaded into
// the cache folder; then the first slots show the downloaded files.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "global_config/global_config.h"
#include "ui/paint_manager.h"

namespace wrapper {

inline constexpr unsigned kCarouselTimerId = 1;
inline constexpr unsigned kCarouselPeriodMs = 5000;
inline constexpr int kCarouselSlots = 4;

// "install-resources\<channel>_<app id or Velnora>" (Windows path).
std::string CarouselCacheFolder();

// The downloaded pictures, shared by the download thread (which fills
// them) and the window thread (which reads them).
class CarouselImages {
 public:
  explicit CarouselImages(std::vector<global_config::CarouselItem> items) : items_(std::move(items)) {}

  // Empties the cache folder of an earlier run and downloads every item
  // into it, each with one fallback attempt through the second HTTP stack.
  // Blocking: run it on its own thread.
  void Download(const std::string& cache_folder);
  // The picture of a slot (0..3): the downloaded file when the slot has an
  // item and every item is ready, else the skin's picture.
  std::string Picture(int slot) const;
  std::vector<global_config::CarouselItem> items() const;

 private:
  mutable std::mutex mu_;  // guards items_
  std::vector<global_config::CarouselItem> items_;
};

// The carousel's controls on the window's thread.
class Carousel {
 public:
  // Looks up `carousel_label` and the four dots.
  void Attach(ui::CPaintManagerUI& pm, std::shared_ptr<const CarouselImages> images);
  // Shows slot n modulo 4 and moves the dot there.
  void ShowCarouselImage(int n);
  // Shows slot 0 without touching the dots (entering the installing card).
  void ShowFirst();
  void Next() { ShowCarouselImage(slot_ + 1); }
  int slot() const { return slot_; }
  // The dot's number when the control is one of the dots, else -1.
  int DotIndex(const ui::CControlUI* control) const;

 private:
  std::string Picture(int slot) const;

  std::shared_ptr<const CarouselImages> images_;
  ui::CLabelUI* label_ = nullptr;
  ui::CButtonUI* dots_[kCarouselSlots] = {};
  int slot_ = 0;
};

}  // namespace wrapper
