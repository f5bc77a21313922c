// org.freedesktop.portal.FileChooser.OpenFile with "directory" set, over a
// private connection to the session bus. The answer comes as the Response
// signal of a request object whose path the caller can predict from its own
// bus name and a token, so the signal is subscribed before the call.
#include "platform/folder_picker_portal.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace platform {
namespace {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kFileChooser[] = "org.freedesktop.portal.FileChooser";
// Folder selection came with version 3 of the interface.
constexpr guint32 kFolderVersion = 3;
// Long enough for the bus to start the portal on first use.
constexpr int kCallTimeoutMs = 25000;

// The session bus as the environment names it; never one started for the
// purpose (no autolaunch), so a machine without a session has no portal.
std::string SessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string socket = std::string(runtime) + "/bus";
    struct stat st {};
    if (stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + socket;
  }
  return {};
}

// What the signal handlers tell the waiting loop.
struct Wait {
  bool answered = false;
  bool portal_gone = false;
  guint32 response = 2;
  std::string uri;
};

void OnResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                gpointer data) {
  auto* wait = static_cast<Wait*>(data);
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &wait->response, &results);
  const gchar** uris = nullptr;
  if (results && g_variant_lookup(results, "uris", "^a&s", &uris)) {
    if (uris && uris[0]) wait->uri = uris[0];
    g_free(uris);
  }
  if (results) g_variant_unref(results);
  wait->answered = true;
}

void OnOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                    gpointer data) {
  const gchar* name = nullptr;
  const gchar* old_owner = nullptr;
  const gchar* new_owner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
  if (new_owner && !*new_owner) static_cast<Wait*>(data)->portal_gone = true;
}

// The file chooser's interface version; 0 when no portal answers.
guint32 FileChooserVersion(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties",
                                                "Get", g_variant_new("(ss)", kFileChooser, "version"),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                nullptr, nullptr);
  if (!reply) return 0;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const guint32 version = g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
  g_variant_unref(value);
  g_variant_unref(reply);
  return version;
}

// The request object the portal will create for this token: the caller's
// unique name without its ':' and with '.' as '_'.
std::string RequestPath(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

std::string NextToken() {
  static std::atomic<unsigned> counter{0};
  return "velnora_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

// One dialog on a connection whose signals this thread's context delivers.
PortalFolderAnswer Ask(GMainContext* context, GDBusConnection* bus, std::string_view title,
                       const std::string& start_host_folder) {
  if (FileChooserVersion(bus) < kFolderVersion) return {};
  Wait wait;
  const std::string token = NextToken();
  std::string request = RequestPath(bus, token);
  guint response_id = g_dbus_connection_signal_subscribe(bus, kPortalName, "org.freedesktop.portal.Request",
                                                         "Response", request.c_str(), nullptr,
                                                         G_DBUS_SIGNAL_FLAGS_NONE, OnResponse, &wait, nullptr);
  const guint owner_id = g_dbus_connection_signal_subscribe(
      bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", kPortalName,
      G_DBUS_SIGNAL_FLAGS_NONE, OnOwnerChanged, &wait, nullptr);

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "directory", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(TRUE));
  if (!start_host_folder.empty()) {
    g_variant_builder_add(&options, "{sv}", "current_folder", g_variant_new_bytestring(start_host_folder.c_str()));
  }
  const std::string title_text(title);
  GVariant* reply = g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, kFileChooser, "OpenFile",
                                                g_variant_new("(ssa{sv})", "", title_text.c_str(), &options),
                                                G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                nullptr, nullptr);
  PortalFolderAnswer answer;
  if (reply) {
    const gchar* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    // Portals older than the handle token choose their own path.
    if (request != handle) {
      g_dbus_connection_signal_unsubscribe(bus, response_id);
      request = handle;
      response_id = g_dbus_connection_signal_subscribe(bus, kPortalName, "org.freedesktop.portal.Request",
                                                       "Response", request.c_str(), nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, OnResponse, &wait, nullptr);
    }
    g_variant_unref(reply);
    while (!wait.answered && !wait.portal_gone) g_main_context_iteration(context, TRUE);
    if (wait.answered && wait.response == 0 && !wait.uri.empty()) {
      if (gchar* path = g_filename_from_uri(wait.uri.c_str(), nullptr, nullptr)) {
        answer = {PortalFolderAnswer::kChosen, path};
        g_free(path);
      } else {
        answer.kind = PortalFolderAnswer::kCancelled;  // not a local folder
      }
    } else if (wait.answered) {
      answer.kind = PortalFolderAnswer::kCancelled;
    }
  }
  g_dbus_connection_signal_unsubscribe(bus, response_id);
  g_dbus_connection_signal_unsubscribe(bus, owner_id);
  return answer;
}

}  // namespace

PortalFolderAnswer PickFolderWithPortal(std::string_view title, const std::string& start_host_folder) {
  const std::string address = SessionBusAddress();
  if (address.empty()) return {};
  // A context of our own: the caller's thread may run another loop, and the
  // connection's signals must arrive only where this function waits.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  PortalFolderAnswer answer;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (bus) {
    answer = Ask(context, bus, title, start_host_folder);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  // Lets the connection's pending callbacks run before the context goes.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return answer;
}

}  // namespace platform
