// The control tree of a skinned window: the DuiLib-style control classes
// with their attributes and state. Controls know nothing of the screen; a
// change that alters what is drawn asks the owning CPaintManagerUI to
// repaint the control's rectangle (or to lay the tree out again). All
// controls are used on their window's thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/geometry.h"

namespace ui {

class CPaintManagerUI;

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

class CControlUI {
 public:
  CControlUI() = default;
  virtual ~CControlUI() = default;
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;

  virtual std::string_view GetClass() const { return "ControlUI"; }
  // True for controls that take clicks and the keyboard focus.
  virtual bool IsActivatable() const { return false; }

  const std::string& GetName() const { return name_; }
  void SetName(std::string_view name) { name_ = name; }
  CControlUI* GetParent() const { return parent_; }
  CPaintManagerUI* GetManager() const { return manager_; }

  // Applies one layout attribute; unknown names are ignored.
  virtual void SetAttribute(std::string_view name, std::string_view value);

  bool IsVisible() const { return visible_; }
  void SetVisible(bool visible);
  bool IsEnabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  // Visible and every ancestor visible.
  bool IsShownInTree() const;

  virtual std::string GetText() const { return text_; }
  virtual void SetText(std::string_view text);
  const std::string& GetBkImage() const { return bk_image_; }
  void SetBkImage(std::string_view image);
  DWORD GetBkColor() const { return bk_color_; }
  void SetBkColor(DWORD color);

  RECT GetPadding() const { return padding_; }
  void SetPadding(RECT padding);
  int GetFixedWidth() const { return fixed_.cx; }
  int GetFixedHeight() const { return fixed_.cy; }
  void SetFixedWidth(int cx);
  void SetFixedHeight(int cy);
  bool IsFloat() const { return float_; }
  void SetFloat(bool f);
  RECT GetFloatPos() const { return float_pos_; }
  void SetFloatPos(RECT pos);

  // The height a vertical layout gives the control when its layout names
  // none; 0 lets it share what is left with the other such children.
  virtual int EstimateHeight() const { return 0; }

  // The rectangle the last layout pass gave the control, in window units.
  const RECT& GetPos() const { return pos_; }
  // Places the control (and lays out its children).
  virtual void SetPos(RECT pos);

  // Repaints the control's rectangle.
  void Invalidate();
  // The whole tree needs a layout pass (sizes, padding or visibility changed).
  void NeedParentUpdate();

  // Attaches the subtree to a manager (done when the tree is built).
  virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent);

 protected:
  std::string name_;
  std::string text_;
  std::string bk_image_;
  DWORD bk_color_ = 0;
  RECT padding_;
  SIZE fixed_;
  bool float_ = false;
  RECT float_pos_;
  RECT pos_;
  bool visible_ = true;
  bool enabled_ = true;
  CControlUI* parent_ = nullptr;
  CPaintManagerUI* manager_ = nullptr;
};

class CContainerUI : public CControlUI {
 public:
  std::string_view GetClass() const override { return "ContainerUI"; }
  void Add(std::unique_ptr<CControlUI> child);
  int GetCount() const { return static_cast<int>(items_.size()); }
  CControlUI* GetItemAt(int i) const { return items_[static_cast<size_t>(i)].get(); }
  void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;
  void SetPos(RECT pos) override;

 protected:
  // Lays out the children that flow (not floating) along one axis.
  virtual bool IsVertical() const { return true; }
  void PlaceFloating(const RECT& pos);

  std::vector<std::unique_ptr<CControlUI>> items_;
};

class CVerticalLayoutUI : public CContainerUI {
 public:
  std::string_view GetClass() const override { return "VerticalLayoutUI"; }
};

class CHorizontalLayoutUI : public CContainerUI {
 public:
  std::string_view GetClass() const override { return "HorizontalLayoutUI"; }

 protected:
  bool IsVertical() const override { return false; }
};

class CLabelUI : public CControlUI {
 public:
  CLabelUI() = default;
  std::string_view GetClass() const override { return "LabelUI"; }
  void SetAttribute(std::string_view name, std::string_view value) override;

  DWORD GetTextColor() const { return text_color_; }
  void SetTextColor(DWORD color);
  DWORD GetDisabledTextColor() const { return disabled_text_color_; }
  void SetDisabledTextColor(DWORD color);
  int GetFont() const { return font_; }
  void SetFont(int font);
  RECT GetTextPadding() const { return text_padding_; }
  void SetTextPadding(RECT padding);
  unsigned GetTextStyle() const { return text_style_; }
  bool IsWordBreak() const { return !(text_style_ & kSingleLine); }
  // A text without a height takes one line of its font plus 4.
  int EstimateHeight() const override;

 protected:
  DWORD text_color_ = 0xFF000000;
  DWORD disabled_text_color_ = 0xFFA7A6AA;
  int font_ = -1;
  RECT text_padding_;
  unsigned text_style_ = kAlignLeft | kAlignVCenter | kSingleLine;
};

class CButtonUI : public CLabelUI {
 public:
  CButtonUI() { text_style_ = kAlignCenter | kAlignVCenter | kSingleLine; }
  std::string_view GetClass() const override { return "ButtonUI"; }
  bool IsActivatable() const override { return enabled_; }
  void SetAttribute(std::string_view name, std::string_view value) override;

  const std::string& GetNormalImage() const { return normal_image_; }
  void SetNormalImage(std::string_view image);
  const std::string& GetHotImage() const { return hot_image_; }
  void SetHotImage(std::string_view image);
  const std::string& GetPushedImage() const { return pushed_image_; }
  void SetPushedImage(std::string_view image);
  const std::string& GetDisabledImage() const { return disabled_image_; }
  void SetDisabledImage(std::string_view image);
  DWORD GetHotTextColor() const { return hot_text_color_; }

 protected:
  std::string normal_image_;
  std::string hot_image_;
  std::string pushed_image_;
  std::string disabled_image_;
  DWORD hot_text_color_ = 0;
};

class COptionUI : public CButtonUI {
 public:
  std::string_view GetClass() const override { return "OptionUI"; }
  void SetAttribute(std::string_view name, std::string_view value) override;
  bool IsSelected() const { return selected_; }
  void Selected(bool selected);
  const std::string& GetSelectedImage() const { return selected_image_; }
  void SetSelectedImage(std::string_view image);

 protected:
  bool selected_ = false;
  std::string selected_image_;
};

// A one-line text field. The installer's windows show a path in it and
// change it only through their own buttons, so it draws its text and
// background; typing into an enabled edit is not offered.
class CEditUI : public CLabelUI {
 public:
  std::string_view GetClass() const override { return "EditUI"; }
  void SetAttribute(std::string_view name, std::string_view value) override;
  DWORD GetNativeBkColor() const { return native_bk_color_; }
  DWORD GetFocusBorderColor() const { return focus_border_color_; }

 protected:
  DWORD native_bk_color_ = 0;
  DWORD focus_border_color_ = 0;
};

class CProgressUI : public CLabelUI {
 public:
  std::string_view GetClass() const override { return "ProgressUI"; }
  void SetAttribute(std::string_view name, std::string_view value) override;
  int GetMinValue() const { return min_; }
  int GetMaxValue() const { return max_; }
  int GetValue() const { return value_; }
  // Values outside min..max are ignored.
  void SetValue(int value);
  void SetMinValue(int v);
  void SetMaxValue(int v);
  const std::string& GetForeImage() const { return fore_image_; }
  void SetForeImage(std::string_view image);
  SIZE GetBorderRound() const { return border_round_; }
  // The part of the bar the fore image covers.
  RECT GetForeRect() const;

 protected:
  int min_ = 0;
  int max_ = 100;
  int value_ = 0;
  std::string fore_image_;
  SIZE border_round_;
};

// Creates a control for a layout element name (nullptr when unknown).
std::unique_ptr<CControlUI> CreateControl(std::string_view element);

}  // namespace ui
