#include "wrapper/feedback_tip_box.h"

#include "wrapper/tiny_message_box.h"

namespace wrapper {

int FeedbackTipBox::Show(ui::HWND owner, const tool::FeedbackGroupInfo& group) {
  FeedbackTipBox box(group);
  constexpr ui::DWORD kStyle = ui::WS_POPUP | ui::WS_VISIBLE | ui::WS_CAPTION | ui::WS_SYSMENU |
                               ui::WS_CLIPSIBLINGS | ui::WS_CLIPCHILDREN;
  if (!box.Create(owner, WindowTitle(), kStyle, ui::WS_EX_WINDOWEDGE)) return kClose;
  if (box.content_label_)
    box.content_label_->SetText(FillTemplate(box.content_template_, box.group_.group_number));
  box.CenterWindow();
  return box.ShowModal();
}

void FeedbackTipBox::InitWindow() {
  SetIcon(101);
  auto& pm = m_PaintManager;
  close_btn_ = pm.FindControl<ui::CButtonUI>("close_btn");
  confirm_btn_ = pm.FindControl<ui::CButtonUI>("confirm_btn");
  diagnosis_option_ = pm.FindControl<ui::COptionUI>("diagnosis_option");
  content_label_ = pm.FindControl<ui::CLabelUI>("content_label");
  if (content_label_) content_template_ = content_label_->GetText();
}

void FeedbackTipBox::Notify(ui::TNotifyUI& msg) {
  if (msg.sType != "click") return;
  if (msg.pSender == close_btn_) {
    Close(kClose);
  } else if (msg.pSender == confirm_btn_) {
    tool::JoinFeedbackGroup(group_.join_link, diagnosis_option_ && diagnosis_option_->IsSelected());
    Close(kJoin);
  }
}

}  // namespace wrapper
