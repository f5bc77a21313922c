// The control tree of a skinned window: the DuiLib-style control classes
// with their attributes and state. Each control draws itself through the
// canvas door (ui/canvas.h) and knows nothing else of the screen; a change
// that alters what is drawn asks the owning CPaintManagerUI to repaint the
// control's rectangle (or to lay the tree out again). All controls are used
// on their window's thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/canvas.h"
#include "ui/geometry.h"

namespace ui {

class CPaintManagerUI;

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
  const std::string& GetBkImage() const { return bk_image_.name; }
  void SetBkImage(std::string_view image);

  // What the box layout reads of a child.
  RECT GetPadding() const { return padding_; }
  void SetPadding(RECT padding);
  int GetFixedWidth() const { return fixed_.cx; }
  int GetFixedHeight() const { return fixed_.cy; }
  bool IsFloat() const { return float_; }
  RECT GetFloatPos() const { return float_pos_; }

  // The height a vertical layout gives the control when its layout names
  // none; 0 lets it share what is left with the other such children.
  virtual int EstimateHeight() const { return 0; }

  // The rectangle the last layout pass gave the control, in window units.
  const RECT& GetPos() const { return pos_; }
  // Places the control (and lays out its children).
  virtual void SetPos(RECT pos);

  // Draws the control where it meets clip, then its children.
  virtual void Paint(ICanvas& canvas, const RECT& clip);

  // Repaints the control's rectangle.
  void Invalidate();
  // The whole tree needs a layout pass (sizes, padding or visibility changed).
  void NeedParentUpdate();

  // Attaches the subtree to a manager (done when the tree is built).
  virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent);

 protected:
  // The control's own look, in this order: background colour, background
  // image, state image, text, border (the focus ring).
  virtual void DoPaint(ICanvas& canvas);
  virtual void PaintBkColor(ICanvas& canvas);
  virtual void PaintBkImage(ICanvas& canvas);
  virtual void PaintStatusImage(ICanvas&) {}
  virtual void PaintText(ICanvas&) {}
  virtual void PaintBorder(ICanvas& canvas);

  std::string name_;
  std::string text_;
  SkinImage bk_image_;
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
  // The container, then the children in flow, then the floating ones above.
  void Paint(ICanvas& canvas, const RECT& clip) override;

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

  void SetTextColor(DWORD color);
  void SetTextPadding(RECT padding);
  // A text without a height takes one line of its font plus 4.
  int EstimateHeight() const override;

 protected:
  void PaintText(ICanvas& canvas) override;
  // The colour the text is drawn in now.
  virtual DWORD TextColor() const { return enabled_ ? text_color_ : disabled_text_color_; }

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

  void SetNormalImage(std::string_view image);
  void SetHotImage(std::string_view image);
  void SetPushedImage(std::string_view image);

 protected:
  void PaintStatusImage(ICanvas& canvas) override;
  DWORD TextColor() const override;

  SkinImage normal_image_;
  SkinImage hot_image_;
  SkinImage pushed_image_;
  SkinImage disabled_image_;
  DWORD hot_text_color_ = 0;
};

class COptionUI : public CButtonUI {
 public:
  std::string_view GetClass() const override { return "OptionUI"; }
  void SetAttribute(std::string_view name, std::string_view value) override;
  bool IsSelected() const { return selected_; }
  void Selected(bool selected);

 protected:
  void PaintStatusImage(ICanvas& canvas) override;

  bool selected_ = false;
  SkinImage selected_image_;
};

// A one-line text field. The installer's windows show a path in it and
// change it only through their own buttons, so it draws its text and
// background; typing into an enabled edit is not offered.
class CEditUI : public CLabelUI {
 public:
  std::string_view GetClass() const override { return "EditUI"; }
  void SetAttribute(std::string_view name, std::string_view value) override;

 protected:
  void PaintBkColor(ICanvas& canvas) override;

  DWORD native_bk_color_ = 0;
};

class CProgressUI : public CLabelUI {
 public:
  std::string_view GetClass() const override { return "ProgressUI"; }
  void SetAttribute(std::string_view name, std::string_view value) override;
  int GetValue() const { return value_; }
  // Values outside min..max are ignored.
  void SetValue(int value);

 protected:
  // The background image, the fore image over the filled part, the text;
  // both images inside the bar's round corners.
  void DoPaint(ICanvas& canvas) override;

 private:
  // The part of the bar the fore image covers.
  RECT ForeRect() const;

  int min_ = 0;
  int max_ = 100;
  int value_ = 0;
  SkinImage fore_image_;
  SIZE border_round_;
};

// Creates a control for a layout element name (nullptr when unknown).
std::unique_ptr<CControlUI> CreateControl(std::string_view element);

}  // namespace ui
