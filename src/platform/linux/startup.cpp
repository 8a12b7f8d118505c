#include "platform/linux/startup.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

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

int on_command_line(GApplication* application, GApplicationCommandLine* command_line, gpointer data) {
  auto* hooks = static_cast<StartHooks*>(data);
  if (g_application_command_line_get_is_remote(command_line)) {
    std::vector<std::string> args;
    int argc = 0;
    g_auto(GStrv) argv = g_application_command_line_get_arguments(command_line, &argc);
    for (int i = 0; i < argc; ++i) {
      g_autofree gchar* text = g_utf8_make_valid(argv[i], -1);
      args.emplace_back(text);
    }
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

void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

Status<> open_display() {
  if (gtk_init_check()) return Ok{};
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland))
    return fail("cannot open display: neither DISPLAY nor WAYLAND_DISPLAY is set");
  return fail(std::string("cannot open display ") + (wayland && *wayland ? wayland : display));
}

Result<int> run_application(const std::string& identifier, int argc, char** argv, StartHooks hooks) {
  // Never destroyed: the process ends through _Exit, and the application and the clock's thread
  // may outlive this call.
  auto* held = new StartHooks(std::move(hooks));
  GtkApplication* application = gtk_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(application, "command-line", G_CALLBACK(on_command_line), held);
  static HandoverLimit* handover = new HandoverLimit;
  handover->start();
  g_autoptr(GError) error = nullptr;
  if (!g_application_register(G_APPLICATION(application), nullptr, &error))
    return fail(error ? error->message : "could not register the application");
  if (!g_application_get_is_remote(G_APPLICATION(application))) {
    primary_application.store(G_APPLICATION(application));
    handover->became_primary();
  }
  return g_application_run(G_APPLICATION(application), argc, argv);
}

}  // namespace nuvrek
