// Desktop notifications in the place of Windows toasts: the installer
// registers as a sender once per process and shows two-line notifications
// (bold title, plain text) with a long display time and the default sound.
// Without a notification service the one-time initialisation fails and
// every toast is only logged.
#pragma once

#include <string>

namespace toast {

// The sender's application name: "MorvaneQovira安装器".
std::string ToastAppName();

// Shows one notification; failures are logged, never reported. Safe from
// any thread; the first call initialises (once, also when it fails).
void ShowToast(const std::string& title, const std::string& text);

}  // namespace toast
