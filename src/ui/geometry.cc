/*
 * Reads the number lists, colours and picture descriptions found in skin attributes, and works out
 * how a picture is cut up for stretching. The parsers are strict and report bad text as nullopt,
 * leaving the fallback to the caller. ParseSkinImage makes the SkinImage whose source and corner
 * ImagePieces later turns into pieces.
 */
#include "ui/geometry.h"

#include "ui/canvas.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace ui {
namespace {

// Accepts exactly count integers parted by commas, with spaces allowed around each: " 1, 2 " with
// count 2 gives 1 and 2. The spaces are skipped by hand because from_chars does not skip them.
std::optional<std::vector<int>> ParseInts(std::string_view text, size_t count) {
  std::vector<int> out;
  while (out.size() < count) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    int v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc()) return std::nullopt;
    out.push_back(v);
    text.remove_prefix(static_cast<size_t>(p - text.data()));
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (out.size() < count) {
      if (text.empty() || text.front() != ',') return std::nullopt;
      text.remove_prefix(1);
    }
  }
  // Anything left over, such as a third number or a trailing comma, rejects the whole text.
  if (!text.empty()) return std::nullopt;
  return out;
}

// The quoted value of key='...' in an image attribute; nullopt without it.
std::optional<std::string_view> Quoted(std::string_view attribute, std::string_view key) {
  const std::string opening = std::string(key) + "='";
  const auto at = attribute.find(opening);
  if (at == std::string_view::npos) return std::nullopt;
  const auto begin = at + opening.size();
  const auto end = attribute.find('\'', begin);
  // Without a closing quote the value runs to the end of the attribute.
  return attribute.substr(begin, end == std::string_view::npos ? end : end - begin);
}

}  // namespace

std::optional<DWORD> ParseColor(std::string_view text) {
  if (text.starts_with('#')) text.remove_prefix(1);
  else if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  // All eight digits are required, so a colour without alpha is refused, and eight hex digits
  // always fit a DWORD.
  if (text.size() != 8) return std::nullopt;
  DWORD v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  // from_chars stops quietly at the first character that is not a hex digit; the end check catches
  // that.
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<SIZE> ParseSize(std::string_view text) {
  auto v = ParseInts(text, 2);
  if (!v) return std::nullopt;
  return SIZE{(*v)[0], (*v)[1]};
}

std::optional<RECT> ParseRect(std::string_view text) {
  auto v = ParseInts(text, 4);
  if (!v) return std::nullopt;
  return RECT{(*v)[0], (*v)[1], (*v)[2], (*v)[3]};
}

std::vector<ImagePiece> ImagePieces(const SkinImage& image, double w, double h, double f, const RECT& dest) {
  const bool whole = image.source.empty();
  const RECT src = whole ? RECT{0, 0, static_cast<int>(w), static_cast<int>(h)} : image.source;
  // A whole picture is measured in its real pixels already, while a named source is in 1x units:
  // at f = 2, a source 50 wide covers 100 pixels.
  const double g = whole ? 1.0 : f;
  const double sx = src.left * g;
  const double sy = src.top * g;
  // Keeps the part from reaching past the picture's right edge.
  const double sw = std::min(w - sx, src.width() * g);
  const double sh = std::min(h - sy, src.height() * g);
  const RECT& c = image.corner;
  if (c == RECT{})
    return {{sx, sy, sw, sh, static_cast<double>(dest.left), static_cast<double>(dest.top),
             static_cast<double>(dest.right), static_cast<double>(dest.bottom)}};
  const double dx[4] = {static_cast<double>(dest.left), static_cast<double>(dest.left + c.left),
                        static_cast<double>(dest.right - c.right), static_cast<double>(dest.right)};
  const double dy[4] = {static_cast<double>(dest.top), static_cast<double>(dest.top + c.top),
                        static_cast<double>(dest.bottom - c.bottom), static_cast<double>(dest.bottom)};
  // Corners are scaled by f in the picture but not in dest. A whole picture 60 wide at f = 2 with
  // side insets of 5 is cut at 0, 10, 50, 60, and a dest 200 wide at 0, 5, 195, 200.
  const double px[4] = {sx, sx + c.left * f, sx + sw - c.right * f, sx + sw};
  const double py[4] = {sy, sy + c.top * f, sy + sh - c.bottom * f, sy + sh};
  std::vector<ImagePiece> pieces;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      pieces.push_back({px[col], py[row], px[col + 1] - px[col], py[row + 1] - py[row], dx[col], dy[row],
                        dx[col + 1], dy[row + 1]});
  return pieces;
}

SkinImage ParseSkinImage(std::string_view value) {
  const std::optional<std::string_view> file = Quoted(value, "file");
  // Without file='...' the entire value is the name.
  if (!file) return {std::string(value), {}, {}};
  SkinImage image{std::string(*file), {}, {}};
  // A malformed source becomes the empty rectangle, which means the whole picture.
  if (auto source = Quoted(value, "source")) image.source = ParseRect(*source).value_or(RECT{});
  if (auto corner = Quoted(value, "corner")) image.corner = ParseRect(*corner).value_or(RECT{});
  return image;
}

}  // namespace ui
