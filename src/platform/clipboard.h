// The clipboard's plain text (CF_TEXT). When the window toolkit has a
// display open it provides the desktop's clipboard (the X11 selection)
// through SetClipboardBackend; without a display the text is kept in the
// file "clipboard.txt" of the prefix, so a session without a desktop still
// has one clipboard per machine.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The desktop's clipboard as the window toolkit offers it. set_text returns
// a Windows error number (0 on success); both are called on the thread that
// uses the clipboard.
struct ClipboardBackend {
  long (*set_text)(std::string_view text) = nullptr;
  std::string (*get_text)() = nullptr;
};
// Installs (or, with an empty backend, removes) the desktop clipboard.
void SetClipboardBackend(const ClipboardBackend& backend);

// OpenClipboard, EmptyClipboard and SetClipboardData(CF_TEXT) in one: the
// clipboard holds exactly text afterwards. Returns kErrorSuccess or the
// Windows error number.
long SetClipboardText(std::string_view text);
// The clipboard's text; empty when it holds none.
std::string GetClipboardText();

}  // namespace platform
