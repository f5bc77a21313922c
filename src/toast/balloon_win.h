// The fallback toast: a balloon of the installer's notification icon
// (NIF_INFO), which Windows 10 and later show as a toast with the system's
// sound. The icon lives on a hidden window that handles no messages, until
// the process ends.
#pragma once

#include <string>

namespace toast {

// Adds the notification icon once per process; false when the shell has
// no notification area. Later calls return the first answer.
bool AddBalloonIcon();

// Shows the balloon on the icon AddBalloonIcon added; false when the shell
// refuses it.
bool ShowBalloon(const std::string& title, const std::string& text);

}  // namespace toast
