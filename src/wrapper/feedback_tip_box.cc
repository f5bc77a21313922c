/*
 * Runs the feedback invitation as one modal call. Create binds the controls and saves the label's
 * text as a template, Show fills in the group number, and a click ends the loop with the code Show
 * returns.
 */
#include "wrapper/feedback_tip_box.h"

#include "wrapper/tiny_message_box.h"

namespace wrapper {

int FeedbackTipBox::Show(ui::HWND owner, const tool::FeedbackGroupInfo& group) {
  FeedbackTipBox box(group);
  constexpr ui::DWORD kStyle = ui::WS_POPUP | ui::WS_VISIBLE | ui::WS_CAPTION | ui::WS_SYSMENU |
                               ui::WS_CLIPSIBLINGS | ui::WS_CLIPCHILDREN;
  if (!box.Create(owner, WindowTitle(), kStyle, ui::WS_EX_WINDOWEDGE)) return kClose;
  // Must follow Create, which runs InitWindow and so sets the template.
  box.content_label_->SetText(FillTemplate(box.content_template_, box.group_.group_number));
  box.CenterWindow();
  return box.ShowModal();
}

void FeedbackTipBox::BindControls() {
  Bind(close_btn_, "close_btn");
  Bind(confirm_btn_, "confirm_btn");
  Bind(diagnosis_option_, "diagnosis_option");
  Bind(content_label_, "content_label");
}

void FeedbackTipBox::InitWindow() {
  SetIcon(101);
  // BindControls has run by now, and a missing control ends the process before this point, so the
  // label is not null.
  content_template_ = content_label_->GetText();
}

void FeedbackTipBox::Notify(ui::TNotifyUI& msg) {
  if (msg.sType != "click") return;
  if (msg.pSender == close_btn_) {
    Close(kClose);
  } else if (msg.pSender == confirm_btn_) {
    // The option is read before Close, while the window still exists.
    tool::JoinFeedbackGroup(group_.join_link, diagnosis_option_->IsSelected());
    Close(kJoin);
  }
}

}  // namespace wrapper
