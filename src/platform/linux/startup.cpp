#include "platform/linux/startup.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <sys/stat.h>

#include "common/utf8.hpp"
#include "platform/linux/renderer.hpp"

namespace nuvrek {

namespace {

// A later start hands its command line to the running launcher over the session bus and ends
// with 0. A running launcher that does not answer (stopped, or its UI thread stuck) must not keep
// it waiting: after this long the later start gives up and still ends with 0, saying nothing.
constexpr auto HANDOVER_LIMIT = std::chrono::milliseconds(1000 + 10000);

class HandoverLimit {
 public:
  // Starts the clock; the process ends with 0 when it runs out before became_primary().
  void start() {
    std::thread([this] {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, HANDOVER_LIMIT, [this] { return primary_; })) end_process(0);
    }).detach();
  }
  void became_primary() {
    {
      std::lock_guard lock(mutex_);
      primary_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool primary_ = false;
};

// Tells whether the session bus has said that another connection holds the application's name:
// it watches the application's own RequestName call on the shared session connection (the one
// GApplication registers on) and its answer. From that answer on, the start is a second start, and
// any failure after it (the running launcher ending or not answering while its command line is
// handed over) ends quietly with 0. It lives until the process ends, as the connection's filter.
class NameWatch {
 public:
  explicit NameWatch(std::string name) : name_(std::move(name)) {}

  // Keeps the connection: GLib holds its bus singleton only weakly, and GApplication must find
  // this one, with the filter on it, rather than a new one.
  void attach(GDBusConnection* bus) {
    bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
    filter_id_ = g_dbus_connection_add_filter(bus_, &NameWatch::filter, this, nullptr);
  }
  // Once the application has registered; the filter may still run a moment after on the worker
  // thread, which is why the watch is never destroyed.
  void detach() {
    if (bus_) g_dbus_connection_remove_filter(bus_, filter_id_);
  }
  bool held_elsewhere() const { return held_elsewhere_.load(); }

 private:
  // DBUS_REQUEST_NAME_REPLY_EXISTS: the name has an owner and we asked not to be queued.
  static constexpr guint32 NAME_EXISTS = 3;

  // Runs on GDBus's worker thread for every message sent and received; changes none.
  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    auto* self = static_cast<NameWatch*>(data);
    const GDBusMessageType type = g_dbus_message_get_message_type(message);
    GVariant* body = g_dbus_message_get_body(message);
    if (!incoming && type == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
        g_strcmp0(g_dbus_message_get_destination(message), "org.freedesktop.DBus") == 0 &&
        g_strcmp0(g_dbus_message_get_member(message), "RequestName") == 0 && body &&
        g_variant_is_of_type(body, G_VARIANT_TYPE("(su)"))) {
      const gchar* name = nullptr;
      guint32 flags = 0;
      g_variant_get(body, "(&su)", &name, &flags);
      if (self->name_ == name) self->request_serial_.store(g_dbus_message_get_serial(message));
    } else if (incoming && type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN && self->request_serial_.load() != 0 &&
               g_dbus_message_get_reply_serial(message) == self->request_serial_.load() && body &&
               g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) {
      guint32 reply = 0;
      g_variant_get(body, "(u)", &reply);
      if (reply == NAME_EXISTS) self->held_elsewhere_.store(true);
    }
    return message;
  }

  const std::string name_;
  GDBusConnection* bus_ = nullptr;
  guint filter_id_ = 0;
  std::atomic<guint32> request_serial_{0};
  std::atomic<bool> held_elsewhere_{false};
};

// Swallows GLib's own lines on stderr (a second start shows nothing).
void print_nothing(const gchar*) {}

int on_command_line(GApplication* application, GApplicationCommandLine* command_line, gpointer data) {
  auto* hooks = static_cast<ApplicationHooks*>(data);
  if (g_application_command_line_get_is_remote(command_line)) {
    std::vector<std::string> args;
    int argc = 0;
    g_auto(GStrv) argv = g_application_command_line_get_arguments(command_line, &argc);
    for (int i = 0; i < argc; ++i) args.push_back(utf8::lossy(argv[i]));
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    if (hooks->second_instance) hooks->second_instance(args, cwd ? cwd : "");
    return 0;
  }
  if (hooks->primary) hooks->primary(GTK_APPLICATION(application));
  return 0;
}

// The application while this process is the running launcher; kept for release_single_instance.
std::atomic<GApplication*> primary_application{nullptr};

}  // namespace

void release_single_instance() {
  GApplication* application = primary_application.load();
  if (!application) return;
  GDBusConnection* bus = g_application_get_dbus_connection(application);
  const char* name = g_application_get_application_id(application);
  if (!bus || !name) return;
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) std::fprintf(stderr, "[update] couldn't release the launcher's bus name: %s\n", error->message);
}

bool session_name_held(const std::string& name) {
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
  gboolean held = FALSE;
  if (reply) g_variant_get(reply, "(b)", &held);
  return held;
}

Status<> open_display() {
  if (gtk_init_check()) return Ok{};
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland))
    return fail("cannot open display: neither DISPLAY nor WAYLAND_DISPLAY is set");
  return fail(std::string("cannot open display ") + (wayland && *wayland ? wayland : display));
}

Status<> check_sandbox_buses(const EnvLookup& env) {
  for (const char* variable : {"DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"}) {
    std::optional<std::string> address = env(variable);
    if (!address || !address->starts_with("unix:")) continue;
    const auto key = address->find("path=");
    if (key == std::string::npos) continue;
    const auto start = key + 5;
    const std::string socket = address->substr(start, address->find(',', start) - start);
    g_autoptr(GFile) file = g_file_new_for_path(socket.c_str());
    g_autoptr(GFile) parent = g_file_get_parent(file);
    if (!parent) continue;
    const char* folder = g_file_peek_path(parent);
    struct stat info {};
    if (stat(folder, &info) != 0)
      return fail(std::string(variable) + " names a socket in a folder that does not exist (" + folder +
                  "); the web view's sandbox cannot start without it");
  }
  return Ok{};
}

Result<int> run_application(const std::string& identifier, int argc, char** argv, ApplicationHooks hooks) {
  // Never destroyed: the process ends through _Exit, and the application and the clock's thread
  // may outlive this call.
  auto* held = new ApplicationHooks(std::move(hooks));
  GtkApplication* application = gtk_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(application, "command-line", G_CALLBACK(on_command_line), held);
  static HandoverLimit* handover = new HandoverLimit;
  handover->start();
  // The connection GApplication registers on is the process's shared session connection; when
  // there is none, GApplication runs without uniqueness and so does the launcher.
  static NameWatch* watch = new NameWatch(identifier);
  if (g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) watch->attach(bus);
  g_autoptr(GError) error = nullptr;
  const bool registered = g_application_register(G_APPLICATION(application), nullptr, &error);
  watch->detach();
  if (!registered) {
    // Another launcher holds the name but went away or failed while we asked for its actions.
    if (watch->held_elsewhere()) end_process(0);
    return fail(error ? error->message : "could not register the application");
  }
  if (!g_application_get_is_remote(G_APPLICATION(application))) {
    primary_application.store(G_APPLICATION(application));
    handover->became_primary();
    return g_application_run(G_APPLICATION(application), argc, argv);
  }
  // A second start: hand over the command line. Whatever comes of it (delivered, the running
  // launcher gone or failing meanwhile, which GLib reports on stderr and in the status), the
  // process ends with 0 and says nothing.
  g_set_printerr_handler(&print_nothing);
  g_application_run(G_APPLICATION(application), argc, argv);
  end_process(0);
}

}  // namespace nuvrek
