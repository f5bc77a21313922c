// The painter's door: everything a control needs to draw itself, in terms
// every drawing system offers (cairo and Pango here; Direct2D or GDI+ can
// sit beside them). Coordinates are layout units; the canvas turns them
// into device pixels. A canvas draws one frame on the window's thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/geometry.h"

namespace ui {

// Text alignment flags of labels and buttons (the DT_ flags they stand for).
enum TextAlign : unsigned {
  kAlignLeft = 0,
  kAlignCenter = 1,
  kAlignRight = 2,
  kAlignTop = 0,
  kAlignVCenter = 4,
  kAlignBottom = 8,
  kSingleLine = 16,
  kEndEllipsis = 32,
};

struct FontInfo {
  std::string name = "Microsoft YaHei";
  int size = 12;  // pixels
  bool bold = false;
};

// A picture of the skin as an image attribute names it: the picture, the
// part of it to draw (empty: all of it) and the corners that keep their
// size when the part is stretched (left, top, right, bottom insets of the
// part; zero: the whole part stretches).
struct SkinImage {
  std::string name;
  RECT source;
  RECT corner;

  bool empty() const { return name.empty(); }
  bool operator==(const SkinImage&) const = default;
};

// A line drawn along the inside of a rectangle.
struct Pen {
  DWORD color = 0xFF000000;  // ARGB
  double opacity = 1.0;      // multiplies the colour's alpha
  double width = 1.0;
  bool dashed = false;       // two on, two off
  double radius = 0;         // of the corners of the line's path
};

class ICanvas {
 public:
  virtual ~ICanvas() = default;

  // Device pixels per layout unit.
  virtual double Scale() const = 0;
  // Makes everything inside the current clip fully transparent.
  virtual void Clear() = 0;
  virtual void FillRect(const RECT& rc, DWORD argb) = 0;
  virtual void StrokeRect(const RECT& rc, const Pen& pen) = 0;
  // Stretches the picture's part into dest, its corners unstretched; a
  // picture that cannot be read draws nothing.
  virtual void DrawImage(const SkinImage& image, const RECT& dest) = 0;
  // The size the text takes in the font: one line, or wrapped at width
  // (style without kSingleLine; width < 0: not wrapped).
  virtual SIZE MeasureText(std::string_view text, const FontInfo& font, unsigned style, int width) = 0;
  // Draws the text aligned in rc by style (TextAlign flags: alignment, one
  // line or word wrap, ellipsis at the end), clipped to rc.
  virtual void DrawText(std::string_view text, const RECT& rc, const FontInfo& font, DWORD argb,
                        unsigned style) = 0;
  // Drawing stays inside rc (with round corners of that size) until the
  // matching PopClip; clips nest.
  virtual void PushClip(const RECT& rc, SIZE round = {}) = 0;
  virtual void PopClip() = 0;
};

// Reads an image attribute: a bare name or "file='name' source='l,t,r,b'
// corner='l,t,r,b'".
SkinImage ParseSkinImage(std::string_view value);

// One stretched piece of a picture: the part (sx, sy, sw, sh) of the
// picture's pixels over the rectangle (left, top)-(right, bottom).
struct ImagePiece {
  double sx, sy, sw, sh;
  double left, top, right, bottom;
};
// The pieces that draw image from a picture of w x h pixels into dest by the
// skin's corner rules: one piece, or nine cells (the corners keep their
// size, the edges stretch along one axis, the middle along both). f is the
// picture's scale against the 1x picture its source and corners are given in.
std::vector<ImagePiece> ImagePieces(const SkinImage& image, double w, double h, double f, const RECT& dest);

}  // namespace ui
