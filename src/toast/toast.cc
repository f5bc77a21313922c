#include "toast/toast.h"

#include <fmt/format.h>
#include <libnotify/notify.h>

#include <mutex>

#include "common/logger.h"

namespace toast {
namespace {

constexpr char kProductDisplayName[] = "MorvaneQovira";
// A long toast stays about 25 seconds.
constexpr int kLongDurationMs = 25000;
// The freedesktop sound theme's name for a plain notification.
constexpr char kDefaultSound[] = "message-new-instant";

std::once_flag g_once;
bool g_initialised = false;

// Registers the sender and asks the session bus for a notification
// service; a system without one cannot show toasts.
bool Initialise() {
  if (!notify_init(ToastAppName().c_str())) return false;
  char* name = nullptr;
  char* vendor = nullptr;
  char* version = nullptr;
  char* spec = nullptr;
  const bool server = notify_get_server_info(&name, &vendor, &version, &spec);
  g_free(name);
  g_free(vendor);
  g_free(version);
  g_free(spec);
  if (!server) notify_uninit();
  return server;
}

}  // namespace

std::string ToastAppName() { return fmt::format("{}安装器", kProductDisplayName); }

void ShowToast(const std::string& title, const std::string& text) {
  std::call_once(g_once, [] { g_initialised = Initialise(); });
  if (!g_initialised) {
    Log("WinToast::initialize fail");
    return;
  }
  NotifyNotification* notification = notify_notification_new(title.c_str(), text.c_str(), nullptr);
  notify_notification_set_app_name(notification, ToastAppName().c_str());
  notify_notification_set_timeout(notification, kLongDurationMs);
  notify_notification_set_urgency(notification, NOTIFY_URGENCY_NORMAL);
  notify_notification_set_hint_string(notification, "sound-name", kDefaultSound);
  GError* error = nullptr;
  if (!notify_notification_show(notification, &error)) {
    Log("showToast fail{}", error ? fmt::format(", {}", error->message) : std::string());
  }
  if (error) g_error_free(error);
  g_object_unref(notification);
}

}  // namespace toast
