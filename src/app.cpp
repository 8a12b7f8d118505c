#include "app.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "app_context.hpp"
#include "assets.hpp"
#include "core.hpp"
#include "dispatch.hpp"
#include "platform/paths.hpp"
#include "platform/shell_gtk.hpp"
#include "updates.hpp"

namespace nuvrek {

namespace {

constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;
constexpr int START_FAILED = 101;

[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

[[noreturn]] void shell_failed(const std::string& error) {
  std::fprintf(stderr, "error while running the NUVREK Games launcher: %s\n", error.c_str());
  end_process(START_FAILED);
}

std::string display_error() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland))
    return "cannot open display: neither DISPLAY nor WAYLAND_DISPLAY is set";
  return std::string("cannot open display ") + (wayland && *wayland ? wayland : display);
}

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

AppContext build_app_context_shim(AssetTable assets) { return build_app_context(std::move(assets)); }

// Builds the application context on a thread with an 8 MiB stack and waits for it.
AppContext build_context_on_own_thread(AssetTable assets) {
  struct Job {
    AssetTable assets;
    std::optional<AppContext> context;
    std::string failure;
  } job{std::move(assets), std::nullopt, {}};

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int rc = pthread_attr_setstacksize(&attributes, CONTEXT_THREAD_STACK);
  pthread_t thread{};
  if (rc == 0) {
    rc = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
          auto* j = static_cast<Job*>(data);
          try {
            j->context.emplace(build_app_context_shim(std::move(j->assets)));
          } catch (const std::exception& e) {
            j->failure = e.what();
          } catch (...) {
            j->failure = "unknown error";
          }
          return nullptr;
        },
        &job);
  }
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s (os error %d)\n", std::strerror(rc), rc);
    end_process(START_FAILED);
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "the generated application context failed during its creation: %s\n", job.failure.c_str());
    end_process(START_FAILED);
  }
  return std::move(*job.context);
}

ShellConfig shell_config(std::shared_ptr<const AppContext> context, std::shared_ptr<UpdateState> state,
                         bool automation, std::shared_ptr<std::weak_ptr<GtkShell>> self) {
  ShellConfig config;
  const WindowConfig* main = find_window(context->config, MAIN_WINDOW);
  if (!main) shell_failed("the application context declares no main window");
  config.main_window = {main->label,  main->url,   main->title, main->width, main->height,
                        main->min_width.value_or(0), main->min_height.value_or(0)};
  config.info = {context->package_info.name, context->config.version, context->config.identifier};
  config.permissions = context->permissions;
  config.serve = [context](std::string_view path) -> std::optional<ServedFile> {
    AppResponse response = serve_app_request(context->assets, context->config.content_security_policy, path);
    if (response.status != 200) return std::nullopt;
    return ServedFile{std::string(response.body.begin(), response.body.end()), std::move(response.content_type),
                      std::move(response.headers)};
  };
  config.commands = [self](std::string_view name, const CommandArgs& args, Responder& responder) {
    auto shell = self->lock();
    if (!shell) return false;
    CommandContext command_context{shell->core(), shell->update_state(), shell};
    return dispatch_command(command_context, name, args, responder);
  };
  config.context = std::move(context);
  config.update_state = std::move(state);
  config.automation = automation;
  return config;
}

struct Launch {
  std::shared_ptr<GtkShell> shell;
  std::string identifier;
  std::optional<WindowIcon> icon;
};

int on_command_line(GApplication* application, GApplicationCommandLine* command_line, gpointer data) {
  auto* launch = static_cast<Launch*>(data);
  if (g_application_command_line_get_is_remote(command_line)) {
    std::vector<std::string> args;
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    for (int i = 0; i < argc; ++i) {
      gchar* text = g_utf8_make_valid(argv[i], -1);
      args.emplace_back(text);
      g_free(text);
    }
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    on_second_instance(*launch->shell, args, cwd ? cwd : "");
    return 0;
  }
  if (launch->icon) {
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
    gtk_icon_theme_add_search_path(theme, launch->icon->theme_dir.c_str());
    gtk_window_set_default_icon_name(launch->icon->name.c_str());
  }
  launch->shell->create_main_window(GTK_APPLICATION(application));
  if (auto done = setup(*launch->shell, process_env(), launch->identifier); !done) {
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", done.error().c_str());
    end_process(START_FAILED);
  }
  launch->shell->load_main_page();
  return 0;
}

}  // namespace

Result<std::filesystem::path> settings_path(const EnvLookup& env, const std::string& identifier) {
  if (auto configured = env("NUVREK_CONFIG_PATH"); configured && g_utf8_validate(configured->data(), configured->size(), nullptr))
    return std::filesystem::path(*configured);
  auto root = user_config_root(env);
  if (!root) return fail("unknown path");
  return *root / identifier / "launcher.json";
}

Status<> setup(GtkShell& shell, const EnvLookup& env, const std::string& identifier) {
  auto path = settings_path(env, identifier);
  if (!path) return fail(path.error());
  auto core = Core::create(*path, env);
  if (!core) return fail(core.error());
  shell.set_core(std::move(core.value()));
  return Ok{};
}

void on_second_instance(AppHandle& app, const std::vector<std::string>&, const std::string&) {
  if (!app.has_window(MAIN_WINDOW)) return;
  app.unminimize_window(MAIN_WINDOW);
  app.focus_window(MAIN_WINDOW);
}

int run(int argc, char** argv) {
  bool automation = false;
#if defined(NUVREK_WEBDRIVER)
  for (int i = 1; i < argc; ++i) automation = automation || std::string_view(argv[i]) == "--automation";
#else
  // A release build offers no remote inspection or automation, whatever the environment says.
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
#endif
  if (!gtk_init_check()) shell_failed(display_error());

  // What the application is made of, in this order: the single-instance guard (GApplication
  // uniqueness on the session bus, second starts to on_second_instance), the URL opener with
  // link handling and the folder picker (both in the shell), the update status, the set-up step
  // and the command handler.
  auto update_state = std::make_shared<UpdateState>();
  std::shared_ptr<const AppContext> context =
      std::make_shared<const AppContext>(build_context_on_own_thread(embedded_asset_table()));

  auto self = std::make_shared<std::weak_ptr<GtkShell>>();
  Launch launch{GtkShell::create(shell_config(context, update_state, automation, self)), context->config.identifier,
                context->default_window_icon};
  *self = launch.shell;

  GtkApplication* application =
      gtk_application_new(context->config.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(application, "command-line", G_CALLBACK(on_command_line), &launch);
  // Never destroyed: the process ends through _Exit, and the clock's thread may outlive run().
  static HandoverLimit* handover = new HandoverLimit;
  handover->start();
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
    std::string text = error ? error->message : "could not register the application";
    if (error) g_error_free(error);
    shell_failed(text);
  }
  if (!g_application_get_is_remote(G_APPLICATION(application))) handover->became_primary();
  int status = g_application_run(G_APPLICATION(application), argc, argv);
  // Nothing of the launcher runs after the loop: no static destructor may race a worker thread.
  end_process(status);
}

}  // namespace nuvrek
