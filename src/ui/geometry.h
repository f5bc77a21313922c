// Plain geometry and colour types of the window toolkit, in Windows terms
// (RECT, SIZE, ARGB DWORD). Layout units; the painter scales to pixels.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ui {

using DWORD = uint32_t;

struct RECT {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool operator==(const RECT&) const = default;
};

struct SIZE {
  int cx = 0;
  int cy = 0;
  bool operator==(const SIZE&) const = default;
};

inline RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  return r.empty() ? RECT{} : r;
}

inline RECT Union(const RECT& a, const RECT& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

// "#AARRGGBB", "0xAARRGGBB" or bare "AARRGGBB"; nullopt for anything else.
std::optional<DWORD> ParseColor(std::string_view text);
// "a,b" into a SIZE and "l,t,r,b" into a RECT; nullopt when a part is
// missing or not a number.
std::optional<SIZE> ParseSize(std::string_view text);
std::optional<RECT> ParseRect(std::string_view text);

}  // namespace ui
