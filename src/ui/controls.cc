/*
 * Turns layout attributes into control state, places the controls as nested boxes and paints them
 * through an ICanvas. Attribute names fall through the class chain: a class takes its own and
 * hands the rest to its base. A setter that changes something either invalidates a rectangle or
 * asks the manager for a layout pass. That pass runs down the tree through SetPos, and Paint later
 * takes the same way down, using the rectangles left in pos_. Manager and parent pointers come
 * from SetManager; without a manager a control can be configured but asks for no repaint.
 */
#include "ui/controls.h"

#include <charconv>

#include "ui/paint_manager.h"

namespace ui {
namespace {

bool IsTrue(std::string_view v) { return v == "true"; }

// Reads the leading number and ignores what follows it, so "12px" gives 12. Text without a number,
// or one too large for int, leaves the fallback, because from_chars does not touch its output on
// failure.
int ToInt(std::string_view v, int fallback = 0) {
  int out = fallback;
  std::from_chars(v.data(), v.data() + v.size(), out);
  return out;
}

}  // namespace

// Writes the fields directly, without a repaint or layout request, unlike the setters. A colour or
// rectangle that does not parse becomes zero: no background, no padding.
void CControlUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "name") name_ = value;
  else if (name == "text") text_ = value;
  else if (name == "bkimage") bk_image_ = ParseSkinImage(value);
  else if (name == "bkcolor") bk_color_ = ParseColor(value).value_or(0);
  else if (name == "width") fixed_.cx = ToInt(value);
  else if (name == "height") fixed_.cy = ToInt(value);
  else if (name == "padding") padding_ = ParseRect(value).value_or(RECT{});
  else if (name == "visible") visible_ = IsTrue(value);
  else if (name == "enabled") enabled_ = IsTrue(value);
  else if (name == "float") float_ = IsTrue(value);
  else if (name == "pos") {
    float_pos_ = ParseRect(value).value_or(RECT{});
    // The rectangle also supplies the fixed size: "10,20,110,50" gives 100 by 30. An empty value
    // leaves an earlier width and height alone.
    if (!value.empty()) {
      fixed_.cx = float_pos_.width();
      fixed_.cy = float_pos_.height();
    }
  }
}

void CControlUI::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  // Asks for a layout pass because the siblings share out the space again: the box layout skips
  // hidden children. Invalidate would do nothing for a control that has just been hidden.
  NeedParentUpdate();
}

void CControlUI::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  if (manager_) manager_->OnControlStateChanged(this);
  Invalidate();
}

bool CControlUI::IsShownInTree() const {
  for (const CControlUI* c = this; c; c = c->parent_)
    if (!c->visible_) return false;
  return true;
}

void CControlUI::SetText(std::string_view text) {
  if (text_ == text) return;
  text_ = text;
  Invalidate();
}

void CControlUI::SetBkImage(std::string_view image) {
  SkinImage parsed = ParseSkinImage(image);
  // Compares the parsed form, so name, source and corner all count, and two spellings of the same
  // picture cause no repaint.
  if (bk_image_ == parsed) return;
  bk_image_ = std::move(parsed);
  Invalidate();
}

void CControlUI::SetPadding(RECT padding) {
  if (padding_ == padding) return;
  padding_ = padding;
  NeedParentUpdate();
}

void CControlUI::SetPos(RECT pos) {
  if (pos_ == pos) return;
  // Called on both sides of the assignment because Invalidate reads pos_: first the area being
  // left is repainted, then the new one.
  Invalidate();
  pos_ = pos;
  Invalidate();
}

void CControlUI::Paint(ICanvas& canvas, const RECT& clip) {
  // Intersect yields an empty rectangle when the two do not meet, so a control with no area is
  // skipped as well.
  if (visible_ && !Intersect(pos_, clip).empty()) DoPaint(canvas);
}

void CControlUI::DoPaint(ICanvas& canvas) {
  PaintBkColor(canvas);
  PaintBkImage(canvas);
  PaintStatusImage(canvas);
  PaintText(canvas);
  PaintBorder(canvas);
}

void CControlUI::PaintBkColor(ICanvas& canvas) {
  // The top byte is alpha; a fully transparent colour, the default 0 included, is not drawn.
  if (bk_color_ >> 24) canvas.FillRect(pos_, bk_color_);
}

void CControlUI::PaintBkImage(ICanvas& canvas) { canvas.DrawImage(bk_image_, pos_); }

// The focus ring lies inside the control's own box, so repainting the
// control repaints it.
void CControlUI::PaintBorder(ICanvas& canvas) {
  if (manager_ && manager_->GetFocus() == this) canvas.StrokeRect(pos_, Pen{.color = 0xFF0080FF, .dashed = true});
}

void CControlUI::Invalidate() {
  // A control that is hidden, or sits under a hidden ancestor, has nothing on screen to repaint.
  if (manager_ && IsShownInTree()) manager_->Invalidate(pos_);
}

void CControlUI::NeedParentUpdate() {
  if (manager_) manager_->NeedUpdate();
}

void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
  manager_ = manager;
  parent_ = parent;
}

void CContainerUI::Add(std::unique_ptr<CControlUI> child) {
  // The child may join before this container has a manager; it then gets null here and the real
  // pointer when SetManager comes down the tree.
  child->SetManager(manager_, this);
  items_.push_back(std::move(child));
  NeedParentUpdate();
}

void CContainerUI::Paint(ICanvas& canvas, const RECT& clip) {
  if (!visible_) return;
  // The base call tests only the container's own box. The children get the same clip and test
  // themselves, so one lying outside the container is still drawn.
  CControlUI::Paint(canvas, clip);
  // Pass 0 draws the children in flow and pass 1 the floating ones; within a pass, later children
  // cover earlier ones.
  for (int pass = 0; pass < 2; ++pass)
    for (auto& item : items_)
      if (item->IsFloat() == (pass == 1)) item->Paint(canvas, clip);
}

void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
  CControlUI::SetManager(manager, parent);
  for (auto& item : items_) item->SetManager(manager, this);
}

namespace {

int HeightOf(const CControlUI& item) {
  return item.GetFixedHeight() > 0 ? item.GetFixedHeight() : item.EstimateHeight();
}

}  // namespace

// Box layout as the layouts expect it: along the axis, each shown child
// takes its padding before and after plus its fixed size (a text without a
// height: one line); children without a size share what is left equally. Across the axis a child takes its
// fixed size, or the container's size less its padding.
void CContainerUI::SetPos(RECT pos) {
  // The base returns early on an unchanged rectangle, but the layout below still runs. It has to,
  // since a child's padding or visibility can change while the container keeps its place.
  CControlUI::SetPos(pos);
  const bool vertical = IsVertical();
  const int extent = vertical ? pos.height() : pos.width();
  // The first pass adds up the space already spoken for; the second can then place the children in
  // one sweep. Both must skip the same children and measure them alike, or the shares would not
  // fit.
  int used = 0;
  int flexible = 0;
  for (auto& item : items_) {
    if (!item->IsVisible() || item->IsFloat()) continue;
    const RECT p = item->GetPadding();
    const int fixed = vertical ? HeightOf(*item) : item->GetFixedWidth();
    // Padding counts for children without a size too, so the share is what remains for their boxes
    // alone.
    used += vertical ? p.top + p.bottom : p.left + p.right;
    if (fixed > 0) used += fixed;
    else ++flexible;
  }
  // With an extent of 300, one child of 40 with padding 5 on both sides and two unsized ones, used
  // is 50 and share is 125. Division drops the remainder, and an overfull container gives 0
  // instead of a negative size.
  const int share = flexible > 0 ? std::max(0, extent - used) / flexible : 0;
  int cursor = vertical ? pos.top : pos.left;
  for (auto& item : items_) {
    if (!item->IsVisible() || item->IsFloat()) continue;
    const RECT p = item->GetPadding();
    RECT rc;
    if (vertical) {
      const int h = HeightOf(*item) > 0 ? HeightOf(*item) : share;
      const int w = item->GetFixedWidth() > 0 ? item->GetFixedWidth()
                                              : std::max(0, pos.width() - p.left - p.right);
      rc.left = pos.left + p.left;
      rc.top = cursor + p.top;
      rc.right = rc.left + w;
      rc.bottom = rc.top + h;
      // Neighbouring paddings add up: a bottom padding of 5 followed by a top padding of 5 leaves
      // a gap of 10.
      cursor = rc.bottom + p.bottom;
    } else {
      const int w = item->GetFixedWidth() > 0 ? item->GetFixedWidth() : share;
      // The estimated height is not consulted here, so a label without a height fills the row.
      const int h = item->GetFixedHeight() > 0 ? item->GetFixedHeight()
                                               : std::max(0, pos.height() - p.top - p.bottom);
      rc.left = cursor + p.left;
      rc.top = pos.top + p.top;
      rc.right = rc.left + w;
      rc.bottom = rc.top + h;
      cursor = rc.right + p.right;
    }
    item->SetPos(rc);
  }
  PlaceFloating(pos);
}

// Floating children sit at their "pos" relative to the container's corner.
void CContainerUI::PlaceFloating(const RECT& pos) {
  for (auto& item : items_) {
    if (!item->IsVisible() || !item->IsFloat()) continue;
    const RECT f = item->GetFloatPos();
    // The size comes from the "pos" rectangle itself, not from width or height. With the container
    // at 100,200, "10,20,110,50" lands at 110,220 to 210,250.
    item->SetPos({pos.left + f.left, pos.top + f.top, pos.left + f.right, pos.top + f.bottom});
  }
}

// The layouts were drawn for the metrics of their Windows UI font, whose
// line is about 1.32 times its pixel size (ascent and descent); the fonts
// that stand in for it here are laid out in the same boxes.
int CLabelUI::EstimateHeight() const {
  // Fonts belong to the manager; until one is attached the label counts as having no height of its
  // own.
  if (!manager_) return 0;
  const int size = manager_->GetFont(font_).size;
  // Adding 99 before dividing rounds up: size 12 gives 1683 / 100 = 16, plus 4 makes 20.
  return (size * 132 + 99) / 100 + 4;
}

void CLabelUI::SetAttribute(std::string_view name, std::string_view value) {
  // An unreadable colour keeps the current one, so the text does not turn transparent.
  if (name == "textcolor") text_color_ = ParseColor(value).value_or(text_color_);
  else if (name == "disabledtextcolor") disabled_text_color_ = ParseColor(value).value_or(disabled_text_color_);
  else if (name == "font") font_ = ToInt(value, -1);
  else if (name == "textpadding") text_padding_ = ParseRect(value).value_or(RECT{});
  else if (name == "align") {
    // Both bits are cleared first, so the last align wins; "left" and unknown words need no branch
    // because kAlignLeft is 0. valign works the same way, with top as its zero.
    text_style_ &= ~(kAlignCenter | kAlignRight);
    if (value == "center") text_style_ |= kAlignCenter;
    else if (value == "right") text_style_ |= kAlignRight;
  } else if (name == "valign") {
    text_style_ &= ~(kAlignVCenter | kAlignBottom);
    if (value == "center" || value == "vcenter") text_style_ |= kAlignVCenter;
    else if (value == "bottom") text_style_ |= kAlignBottom;
  } else if (name == "wordbreak") {
    // The flag has the opposite sense of the attribute: allowing word breaks means clearing
    // kSingleLine.
    if (IsTrue(value)) text_style_ &= ~kSingleLine;
    else text_style_ |= kSingleLine;
  } else if (name == "endellipsis") {
    if (IsTrue(value)) text_style_ |= kEndEllipsis;
    else text_style_ &= ~kEndEllipsis;
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

void CLabelUI::SetTextColor(DWORD color) {
  if (text_color_ == color) return;
  text_color_ = color;
  Invalidate();
}

void CLabelUI::SetTextPadding(RECT padding) {
  text_padding_ = padding;
  Invalidate();
}

void CLabelUI::PaintText(ICanvas& canvas) {
  const std::string text = GetText();
  if (text.empty() || !manager_) return;
  const RECT rc{pos_.left + text_padding_.left, pos_.top + text_padding_.top, pos_.right - text_padding_.right,
                pos_.bottom - text_padding_.bottom};
  // Text padding larger than the box leaves no area to draw in.
  if (rc.empty()) return;
  // TextColor is virtual, which is how a button brings in its hot colour without a PaintText of
  // its own.
  canvas.DrawText(text, rc, manager_->GetFont(font_), TextColor(), text_style_);
}

void CButtonUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "normalimage") normal_image_ = ParseSkinImage(value);
  else if (name == "hotimage") hot_image_ = ParseSkinImage(value);
  else if (name == "pushedimage") pushed_image_ = ParseSkinImage(value);
  else if (name == "disabledimage") disabled_image_ = ParseSkinImage(value);
  else if (name == "hottextcolor") hot_text_color_ = ParseColor(value).value_or(0);
  else CLabelUI::SetAttribute(name, value);
}

void CButtonUI::SetNormalImage(std::string_view image) {
  normal_image_ = ParseSkinImage(image);
  Invalidate();
}

void CButtonUI::SetHotImage(std::string_view image) {
  hot_image_ = ParseSkinImage(image);
  Invalidate();
}

void CButtonUI::SetPushedImage(std::string_view image) {
  pushed_image_ = ParseSkinImage(image);
  Invalidate();
}

// Disabled, pushed, under the pointer, normal: the first of these states
// that has a picture of its own.
void CButtonUI::PaintStatusImage(ICanvas& canvas) {
  const CControlUI* pushed = manager_ ? manager_->GetPushed() : nullptr;
  const CControlUI* hot = manager_ ? manager_->GetHot() : nullptr;
  const SkinImage* image = &normal_image_;
  if (!enabled_) {
    // A disabled button without a picture for that state shows the normal one, even under the
    // pointer.
    if (!disabled_image_.empty()) image = &disabled_image_;
  } else if (pushed == this && !pushed_image_.empty()) {
    // A pushed button with no pushed picture uses the hot one, also when the pointer is no longer
    // over it.
    image = &pushed_image_;
  } else if ((hot == this || pushed == this) && !hot_image_.empty()) {
    image = &hot_image_;
  }
  canvas.DrawImage(*image, pos_);
}

DWORD CButtonUI::TextColor() const {
  // Zero means that no hot colour was given, and the label's colours apply.
  if (enabled_ && hot_text_color_ && manager_ && manager_->GetHot() == this) return hot_text_color_;
  return CLabelUI::TextColor();
}

void COptionUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "selected") selected_ = IsTrue(value);
  else if (name == "selectedimage") selected_image_ = ParseSkinImage(value);
  else CButtonUI::SetAttribute(name, value);
}

void COptionUI::Selected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  Invalidate();
}

// A ticked option stays ticked to the eye while it takes no input, unless
// the skin gives it a disabled picture.
void COptionUI::PaintStatusImage(ICanvas& canvas) {
  // The selected picture goes before the pushed and hot ones, so a ticked option looks the same
  // under the pointer.
  if (selected_ && !selected_image_.empty() && (enabled_ || disabled_image_.empty()))
    return canvas.DrawImage(selected_image_, pos_);
  CButtonUI::PaintStatusImage(canvas);
}

void CEditUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "nativebkcolor") native_bk_color_ = ParseColor(value).value_or(0);
  else CLabelUI::SetAttribute(name, value);
}

void CEditUI::PaintBkColor(ICanvas& canvas) {
  CLabelUI::PaintBkColor(canvas);
  // Drawn over the ordinary background colour; DoPaint puts image and text on top of both.
  if (native_bk_color_ >> 24) canvas.FillRect(pos_, native_bk_color_);
}

void CProgressUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "min") min_ = ToInt(value);
  else if (name == "max") max_ = ToInt(value);
  else if (name == "value") value_ = ToInt(value);
  else if (name == "foreimage") fore_image_ = ParseSkinImage(value);
  else if (name == "borderround") {
    auto s = ParseSize(value);
    border_round_ = s.value_or(SIZE{});
  } else CLabelUI::SetAttribute(name, value);
}

void CProgressUI::SetValue(int value) {
  if (value < min_ || value > max_ || value == value_) return;
  // Must be taken before value_ changes, since ForeRect computes from it.
  const RECT before = ForeRect();
  value_ = value;
  // Only the stretch between the old and the new end of the bar changes.
  const RECT after = ForeRect();
  // For a bar 200 wide at left 10 with range 0 to 100, going from 30 to 40 moves the end from 70
  // to 90, and columns 70 to 90 are repainted.
  const RECT changed{std::min(before.right, after.right), pos_.top, std::max(before.right, after.right) + 1,
                     pos_.bottom};
  if (manager_ && IsShownInTree()) manager_->Invalidate(changed);
}

void CProgressUI::DoPaint(ICanvas& canvas) {
  PaintBkColor(canvas);
  const bool round = border_round_.cx > 0 || border_round_.cy > 0;
  if (round) canvas.PushClip(pos_, border_round_);
  canvas.DrawImage(bk_image_, pos_);
  if (const RECT fore = ForeRect(); !fore.empty()) {
    // The fore image is stretched over the whole bar and only uncovered by this clip, so it does
    // not squash at low values. The clip nests in the round one and must be popped first.
    canvas.PushClip(fore);
    canvas.DrawImage(fore_image_, pos_);
    canvas.PopClip();
  }
  if (round) canvas.PopClip();
  PaintText(canvas);
}

RECT CProgressUI::ForeRect() const {
  // An empty range would divide by zero below.
  if (max_ <= min_) return {};
  RECT r = pos_;
  const long long span = max_ - min_;
  // Width 200 with value 25 of 0 to 100 fills 50. The product is formed in 64 bits because width
  // times value can exceed an int.
  r.right = r.left + static_cast<int>((static_cast<long long>(pos_.width()) * (value_ - min_)) / span);
  // With nothing filled, the result keeps its right edge at the bar's left edge, which SetValue
  // needs as an end to compare.
  return r.empty() ? RECT{pos_.left, pos_.top, pos_.left, pos_.bottom} : r;
}

// Names must match exactly, case included. "Container" builds a vertical layout, and "Text" is
// another name for a label.
std::unique_ptr<CControlUI> CreateControl(std::string_view element) {
  if (element == "VerticalLayout") return std::make_unique<CVerticalLayoutUI>();
  if (element == "HorizontalLayout") return std::make_unique<CHorizontalLayoutUI>();
  if (element == "Container") return std::make_unique<CVerticalLayoutUI>();
  if (element == "Label" || element == "Text") return std::make_unique<CLabelUI>();
  if (element == "Button") return std::make_unique<CButtonUI>();
  if (element == "Option") return std::make_unique<COptionUI>();
  if (element == "Edit") return std::make_unique<CEditUI>();
  if (element == "Progress") return std::make_unique<CProgressUI>();
  if (element == "Control") return std::make_unique<CControlUI>();
  return nullptr;
}

}  // namespace ui
