// The small message box of the Windows program, until the skinned one has
// its Windows window host: a system message box with the same title, text
// and buttons (OK stands for the confirm button, Cancel for the cancel one).
#include "ui/win32_calls_win.h"
#include "wrapper/tiny_message_box.h"

namespace wrapper {

int TinyMessageBox::Show(ui::HWND, const std::string& title, const std::string& text,
                         const tool::FeedbackGroupInfo&, const std::string& confirm_text,
                         const std::string& cancel_text) {
  if (cancel_text.empty() || confirm_text.empty()) {
    ui::win32::MessageBoxOk(title, text);
    return confirm_text.empty() ? kClose : kConfirm;
  }
  return ui::win32::MessageBoxOkCancel(title, text);
}

}  // namespace wrapper
