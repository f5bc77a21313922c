// Toasts of the Windows program: through the Windows notification runtime
// where it exists, else (older Windows, wine, a runtime that refuses the
// toast) as a balloon of the installer's notification icon. Which way each
// toast went is logged; a toast that can go neither way is only logged.
#include <fmt/format.h>

#include <mutex>
#include <string>

#include "common/logger.h"
#include "toast/balloon_win.h"
#include "toast/notification_runtime_win.h"
#include "toast/toast.h"
#include "toast/toast_xml.h"

namespace toast {
namespace {

constexpr char kProductDisplayName[] = "MorvaneQovira";

std::once_flag g_once;
bool g_runtime = false;  // toasts go through the notification runtime
bool g_initialised = false;

// Chooses the way once: the runtime when it is there and knows the sender,
// else the balloon; neither means no toast can be shown.
void Initialise() {
  std::string why;
  g_runtime = InitialiseNotificationRuntime(ToastAppName(), &why);
  if (g_runtime) {
    g_initialised = true;
    return;
  }
  Log("toast: no notification runtime ({}), using a notification-area balloon", why);
  g_initialised = AddBalloonIcon();
}

void ShowAsBalloon(const std::string& title, const std::string& text) {
  if (!AddBalloonIcon() || !ShowBalloon(title, text)) {
    Log("showToast fail");
    return;
  }
  Log("toast shown as a notification-area balloon");
}

}  // namespace

std::string ToastAppName() { return fmt::format("{}安装器", kProductDisplayName); }

void ShowToast(const std::string& title, const std::string& text) {
  std::call_once(g_once, Initialise);
  if (!g_initialised) {
    Log("WinToast::initialize fail");
    return;
  }
  if (g_runtime) {
    std::string why;
    if (ShowRuntimeToast(ToastXml(title, text), &why)) {
      Log("toast shown through the notification runtime");
      return;
    }
    Log("toast: the notification runtime refused the toast ({}), using a notification-area balloon", why);
  }
  ShowAsBalloon(title, text);
}

}  // namespace toast
