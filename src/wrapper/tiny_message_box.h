// TinyMessageBox: the installer's small skinned message box with a title, a
// text, up to two buttons and a link to the feedback chat group. Built, run
// modally on the calling thread and destroyed inside Show.
#pragma once

#include <string>

#include "tool/feedback.h"
#include "ui/window/window.h"

namespace wrapper {

class TinyMessageBox : public ui::WindowImplBase {
 public:
  static constexpr int kConfirm = 1;
  static constexpr int kCancel = -1;
  static constexpr int kClose = 0;

  // Returns kConfirm, kCancel or kClose by the button that closed the box.
  // An empty confirm text hides that button; an empty cancel text hides
  // the cancel button and moves the confirm button to its place. owner
  // (may be null) takes no input while the box is open.
  static int Show(ui::HWND owner, const std::string& title, const std::string& text,
                  const tool::FeedbackGroupInfo& group, const std::string& confirm_text,
                  const std::string& cancel_text);

 private:
  explicit TinyMessageBox(tool::FeedbackGroupInfo group) : group_(std::move(group)) {}
  std::string_view GetWindowClassName() const override { return "velnora_install_messagebox"; }
  std::string GetSkinFolder() override { return ""; }
  std::string GetSkinFile() override { return "velnor_install_messagebox.xml"; }
  void BindControls() override;
  void InitWindow() override;
  void Notify(ui::TNotifyUI& msg) override;
  void Fill(const std::string& title, const std::string& text, const std::string& confirm_text,
            const std::string& cancel_text);

  tool::FeedbackGroupInfo group_;
  std::string feedback_template_;
  ui::CButtonUI* close_btn_ = nullptr;
  ui::CButtonUI* confirm_btn_ = nullptr;
  ui::CButtonUI* cancel_btn_ = nullptr;
  ui::CLabelUI* title_label_ = nullptr;
  ui::CLabelUI* content_label_ = nullptr;
  ui::CButtonUI* feedback_icon_ = nullptr;
  ui::CButtonUI* feedback_label_ = nullptr;
};

// The title every box and window of the installer carries: the configured
// display name, else "MorvaneQovira".
std::string WindowTitle();
// A window text template with its "{}" filled; the template itself when it
// does not format.
std::string FillTemplate(const std::string& text_template, const std::string& value);

}  // namespace wrapper
