// FeedbackTipBox: invites the user to join the feedback chat group and can
// put diagnosis information on the clipboard. Built, run modally on the
// calling thread and destroyed inside Show.
#pragma once

#include <string>

#include "tool/feedback.h"
#include "ui/window/window.h"

namespace wrapper {

class FeedbackTipBox : public ui::WindowImplBase {
 public:
  static constexpr int kJoin = 1;
  static constexpr int kClose = 0;

  // kJoin when "加群反馈" was clicked (the group is then opened, with the
  // diagnosis when its option is ticked), kClose for the close button.
  static int Show(ui::HWND owner, const tool::FeedbackGroupInfo& group);

 private:
  explicit FeedbackTipBox(tool::FeedbackGroupInfo group) : group_(std::move(group)) {}
  std::string_view GetWindowClassName() const override { return "velnora_install_feedback_box"; }
  std::string GetSkinFolder() override { return ""; }
  std::string GetSkinFile() override { return "velnor_install_feedback_box.xml"; }
  void BindControls() override;
  void InitWindow() override;
  void Notify(ui::TNotifyUI& msg) override;

  tool::FeedbackGroupInfo group_;
  std::string content_template_;
  ui::CButtonUI* close_btn_ = nullptr;
  ui::CButtonUI* confirm_btn_ = nullptr;
  ui::COptionUI* diagnosis_option_ = nullptr;
  ui::CLabelUI* content_label_ = nullptr;
};

}  // namespace wrapper
