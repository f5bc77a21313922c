// velnora-notification-server: the tests' own desktop notification service.
// It owns org.freedesktop.Notifications on the session bus (run it under
// dbus-run-session) and appends one JSON line per notification it is shown
// to the --out file: app_name, summary, body, urgency, expire_timeout and
// the sound-name hint.
//
//   velnora-notification-server --out FILE [-- PROGRAM ARGS...]
//
// With a program it starts that program once the name is owned, ends with
// the program and returns its exit code (128 + signal when it was killed);
// without one it serves until SIGTERM or SIGINT.
#include <gio/gio.h>
#include <glib-unix.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

// Serves desktop notifications on one GLib main loop and records them to a file. main asks for the
// bus name and runs the loop; OnBus exports the object, OnName reports readiness and starts the
// optional program, and OnMethod answers the calls. A child's exit, a signal, a lost name or a
// failed start quits the loop, and main then returns the exit code left in State. That one State
// lives on main's stack and reaches each callback as user data; they all run on the loop's thread,
// so it needs no lock.
constexpr char kIntrospection[] = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

struct State {
  std::string out;
  std::vector<std::string> program;
  GMainLoop* loop = nullptr;
  // Id handed to the next Notify: 1, then 2, 3 and so on, also when the caller asked to replace an
  // earlier one.
  guint32 next_id = 1;
  // Stays 0 when a signal ends the service; the failure paths and the child's exit overwrite it.
  int exit_code = 0;
  GDBusNodeInfo* node = nullptr;
};

void Record(State* state, GVariant* parameters) {
  const gchar *app_name = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
  guint32 replaces = 0;
  gint32 timeout = 0;
  GVariant* actions = nullptr;
  GVariant* hints = nullptr;
  // "&s" borrows strings that live inside parameters, so they must not be freed or kept past this
  // call. "@" returns new references, which is why actions and hints alone are unreferenced below.
  g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces, &icon, &summary, &body, &actions, &hints,
                &timeout);
  nlohmann::json line{{"app_name", app_name}, {"summary", summary}, {"body", body}, {"expire_timeout", timeout}};
  guchar urgency = 1;
  // A hint that is absent, or not of type byte, leaves the key out of the line, so a test can tell
  // "no urgency sent" from an urgency of 1.
  if (g_variant_lookup(hints, "urgency", "y", &urgency)) line["urgency"] = urgency;
  const gchar* sound = nullptr;
  if (g_variant_lookup(hints, "sound-name", "&s", &sound)) line["sound"] = sound;
  g_variant_unref(actions);
  g_variant_unref(hints);
  // The temporary stream closes at the end of this statement. The line is therefore written out
  // before OnMethod replies, and a client that has its answer can already read it.
  std::ofstream(state->out, std::ios::app) << line.dump() << "\n";
}

// Each branch must answer exactly once: returning a value also gives up the invocation, and a call
// left unanswered would keep its client waiting.
void OnMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
              GDBusMethodInvocation* invocation, gpointer data) {
  State* state = static_cast<State*>(data);
  const std::string name = method;
  if (name == "Notify") {
    Record(state, parameters);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", state->next_id++));
  } else if (name == "CloseNotification") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "GetCapabilities") {
    const gchar* caps[] = {"body", "sound", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else {
    // GDBus itself rejects methods that the XML does not declare, so what arrives here is
    // GetServerInformation. The four strings match its four out arguments.
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "velnora-test", "Velnora tests", "1.0", "1.2"));
  }
}

void OnChildExit(GPid pid, gint status, gpointer data) {
  State* state = static_cast<State*>(data);
  // An exit with 3 gives 3; a death by SIGKILL (9) gives 128 + 9 = 137.
  state->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  g_spawn_close_pid(pid);
  g_main_loop_quit(state->loop);
}

// GDBus calls this once connected but before it requests the name, so the object is in place by
// the time clients can find it under that name.
void OnBus(GDBusConnection* connection, const gchar*, gpointer data) {
  State* state = static_cast<State*>(data);
  static const GDBusInterfaceVTable vtable = {OnMethod, nullptr, nullptr, {}};
  if (!g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", state->node->interfaces[0],
                                         &vtable, state, nullptr, nullptr)) {
    std::fprintf(stderr, "velnora-notification-server: cannot register the object\n");
    state->exit_code = 1;
    g_main_loop_quit(state->loop);
  }
}

void OnName(GDBusConnection*, const gchar*, gpointer data) {
  State* state = static_cast<State*>(data);
  std::fprintf(stdout, "ready\n");
  // Stdout is fully buffered when it is a pipe; without the flush a test waiting for "ready" would
  // not see it.
  std::fflush(stdout);
  if (state->program.empty()) return;
  // The pointers borrow the strings in state->program, and the closing null ends the list as exec
  // requires.
  std::vector<gchar*> argv;
  for (std::string& a : state->program) argv.push_back(a.data());
  argv.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  // DO_NOT_REAP_CHILD leaves the exit status for the child watch below. PATH is not searched, so
  // the program has to be given as a path.
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error)) {
    std::fprintf(stderr, "velnora-notification-server: %s\n", error->message);
    g_error_free(error);
    state->exit_code = 127;
    g_main_loop_quit(state->loop);
    return;
  }
  g_child_watch_add(pid, OnChildExit, state);
}

// Also runs, with a null connection, when the bus cannot be reached at all.
void OnNameLost(GDBusConnection*, const gchar*, gpointer data) {
  State* state = static_cast<State*>(data);
  std::fprintf(stderr, "velnora-notification-server: the name is taken or there is no session bus\n");
  state->exit_code = 1;
  g_main_loop_quit(state->loop);
}

// GLib calls this from the loop rather than inside the signal handler, so ordinary calls are
// allowed here.
gboolean OnStop(gpointer data) {
  g_main_loop_quit(static_cast<State*>(data)->loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  State state;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    // An --out without a value after it fails this test and ends in the usage message.
    if (arg == "--out" && i + 1 < argc) {
      state.out = argv[++i];
    } else if (arg == "--") {
      // Takes everything that is left, so an --out after "--" belongs to the program. The shared
      // index also ends the outer loop.
      for (++i; i < argc; ++i) state.program.push_back(argv[i]);
    } else {
      std::fprintf(stderr, "usage: velnora-notification-server --out FILE [-- PROGRAM ARGS...]\n");
      return 2;
    }
  }
  if (state.out.empty()) {
    std::fprintf(stderr, "usage: velnora-notification-server --out FILE [-- PROGRAM ARGS...]\n");
    return 2;
  }
  state.node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  state.loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, OnStop, &state);
  g_unix_signal_add(SIGINT, OnStop, &state);
  // Returns at once; the three callbacks run only inside g_main_loop_run, when node and loop are
  // already set.
  const guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                                     OnBus, OnName, OnNameLost, &state, nullptr);
  g_main_loop_run(state.loop);
  g_bus_unown_name(owner);
  g_main_loop_unref(state.loop);
  g_dbus_node_info_unref(state.node);
  return state.exit_code;
}
