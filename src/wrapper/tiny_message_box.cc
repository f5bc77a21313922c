/*
 * Shows a small modal box and returns the value of the button that closed it. Show depends on its
 * order: Fill needs the controls from Create and the label text InitWindow saved, and it must
 * finish before ShowModal blocks. The two free functions supply the window title and fill text
 * templates.
 */
#include "wrapper/tiny_message_box.h"

#include <fmt/format.h>

#include "common/logger.h"
#include "global_config/global_config.h"

namespace wrapper {

std::string WindowTitle() {
  const std::string& name = global_config::Config().display_name;
  return name.empty() ? "MorvaneQovira" : name;
}

std::string FillTemplate(const std::string& text_template, const std::string& value) {
  try {
    // fmt::runtime is needed because the template is not known at compile time, so a malformed one
    // throws here instead. "No. {}" with "12" gives "No. 12", while a lone "{" comes back
    // unchanged.
    return fmt::format(fmt::runtime(text_template), value);
  } catch (const fmt::format_error&) {
    return text_template;
  }
}

int TinyMessageBox::Show(ui::HWND owner, const std::string& title, const std::string& text,
                         const tool::FeedbackGroupInfo& group, const std::string& confirm_text,
                         const std::string& cancel_text) {
  TinyMessageBox box(group);
  constexpr ui::DWORD kStyle = ui::WS_POPUP | ui::WS_VISIBLE | ui::WS_CAPTION | ui::WS_SYSMENU |
                               ui::WS_CLIPSIBLINGS | ui::WS_CLIPCHILDREN;
  // A box that cannot be created answers as if it had been closed.
  if (!box.Create(owner, WindowTitle(), kStyle, ui::WS_EX_WINDOWEDGE)) return kClose;
  box.Fill(title, text, confirm_text, cancel_text);
  box.CenterWindow();
  return box.ShowModal();
}

void TinyMessageBox::BindControls() {
  Bind(close_btn_, "close_btn");
  Bind(confirm_btn_, "confirm_btn");
  Bind(cancel_btn_, "cancel_btn");
  Bind(title_label_, "title_label");
  Bind(content_label_, "content_label");
  Bind(feedback_icon_, "feedback_icon");
  Bind(feedback_label_, "feedback_label");
}

void TinyMessageBox::InitWindow() {
  SetIcon(101);
  // Saved before Fill replaces the label's text with the filled version.
  feedback_template_ = feedback_label_->GetText();
}

void TinyMessageBox::Fill(const std::string& title, const std::string& text, const std::string& confirm_text,
                          const std::string& cancel_text) {
  title_label_->SetText(title);
  content_label_->SetText(text);
  if (confirm_text.empty()) confirm_btn_->SetVisible(false);
  else confirm_btn_->SetText(confirm_text);
  if (!cancel_text.empty()) {
    cancel_btn_->SetText(cancel_text);
  } else {
    cancel_btn_->SetVisible(false);
    // The left padding applies only when the confirm button stands alone.
    confirm_btn_->SetPadding({130, 0, 0, 0});
  }
  feedback_label_->SetText(FillTemplate(feedback_template_, group_.group_number));
}

void TinyMessageBox::Notify(ui::TNotifyUI& msg) {
  if (msg.sType != "click") return;
  if (msg.pSender == close_btn_) {
    // The value given to Close becomes the result of ShowModal, and so of Show.
    Close(kClose);
  } else if (msg.pSender == confirm_btn_) {
    Close(kConfirm);
  } else if (msg.pSender == cancel_btn_) {
    Close(kCancel);
  } else if (msg.pSender == feedback_icon_ || msg.pSender == feedback_label_) {
    // The box stays open: the user comes back to answer it.
    tool::JoinFeedbackGroup(group_.join_link, true);
  }
}

}  // namespace wrapper
