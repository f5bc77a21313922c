/*
 * Last-resort reporting for a window that cannot be shown. ShowSystemMessageBox runs a small modal
 * box from an embedded layout and returns to its caller, while FatalExit never returns. A caller
 * that wants both shows the box first.
 */
#include "ui/window/load_failure.h"

#include <cstdio>
#include <cstdlib>

#include "common/logger.h"
#include "ui/backend/desktop.h"
#include "ui/window/window.h"

namespace ui {
namespace {

// The plain box shown when a window's own layout is not available: its
// layout is built in, so it needs nothing from the skin.
constexpr char kSystemBoxLayout[] = R"(<Window size="380,150" caption="0,0,0,150">
  <Font id="0" name="Microsoft YaHei" size="14"/>
  <VerticalLayout bkcolor="#fff5f5f5">
    <Label name="text" padding="20,20,20,0" height="70" textcolor="#ff202020" wordbreak="true" valign="top"/>
    <Button name="close_btn" padding="280,10,0,0" width="80" height="30" text="确定" textcolor="#ffffffff"
            bkcolor="#ff0080ff"/>
  </VerticalLayout></Window>)";

// Derives from CWindowWnd directly, not from WindowImplBase, whose failed layout load calls
// ShowSystemMessageBox again.
class SystemMessageBox : public CWindowWnd, public INotifyUI {
 public:
  explicit SystemMessageBox(std::string text) : text_(std::move(text)) {}
  ~SystemMessageBox() override { m_PaintManager.RemoveNotifier(this); }

 private:
  std::string_view GetWindowClassName() const override { return "velnora_system_box"; }
  bool OnCreate() override {
    // False makes Create return nullptr, so ShowModal is skipped and the caller goes on without a
    // box.
    if (!m_PaintManager.LoadLayoutFromText(kSystemBoxLayout)) return false;
    m_PaintManager.FindControl("text")->SetText(text_);
    m_PaintManager.SetFocus(m_PaintManager.FindControl("close_btn"));
    m_PaintManager.AddNotifier(this);
    return true;
  }
  void Notify(TNotifyUI& msg) override {
    // The layout has a single button, so the sender needs no check.
    if (msg.sType == "click") Close(1);
  }

  std::string text_;
};

}  // namespace

void ShowSystemMessageBox(const std::string& caption, const std::string& text) {
  if (!DisplayAvailable()) return;
  SystemMessageBox box(text);
  if (box.Create(nullptr, caption, WS_POPUP | WS_VISIBLE, 0)) box.ShowModal();
}

[[noreturn]] void FatalExit(const std::string& line, int code) {
  std::fprintf(stderr, "VelnoraInstaller: %s\n", line.c_str());
  std::fflush(stderr);
  common::Log("{}", line);
  // std::_Exit runs no destructors or atexit handlers, so stderr is flushed and the logger stopped
  // by hand first.
  common::Logger::Instance().Stop();
  std::_Exit(code);
}

}  // namespace ui
