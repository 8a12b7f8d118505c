/*
 * Starts the launcher and wires its parts together through one long-lived Application object.
 * run() opens the desktop, builds the application context on a thread of its own, and creates the
 * shell from a ShellConfig whose handlers answer page requests, permission checks and commands. It
 * then gives the desktop two hooks: one sets up Core and the update loop, the other brings the
 * existing window forward for a second start. The order matters, because the shell's configuration
 * needs the context, while Core arrives only later, so handlers look it up at the time of each
 * call. Start-up failures handled here are printed to stderr and end the process with
 * START_FAILED.
 */
#include "app/app.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>

#include "app/app_context.hpp"
#include "app/app_update.hpp"
#include "app/assets.hpp"
#include "app/commands.hpp"
#include "app/core.hpp"
#include "common/posix_file.hpp"
#include "common/utf8.hpp"
#include "config/catalog.hpp"
#include "config/hosts.hpp"
#include "install/library.hpp"
#include "platform/platform.hpp"
#include "updates/state.hpp"

namespace nuvrek {

namespace {

constexpr std::size_t CONTEXT_THREAD_STACK = std::size_t{8} * 1024 * 1024;
constexpr int START_FAILED = 101;

// Never returns, so callers may use the value they have just checked without another branch.
[[noreturn]] void shell_failed(const std::string& error) {
  std::fprintf(stderr, "error while running the NUVREK Games launcher: %s\n", error.c_str());
  end_process(START_FAILED);
}

// Builds the application context on a thread with an 8 MiB stack and waits for it.
AppContext build_context_on_own_thread(AssetTable assets) {
  // Lives on the waiting caller's stack and is handed to the thread by address. That holds because
  // the caller joins the thread before it reads the job or leaves the function. An empty context
  // after the join means failure, with the reason in failure.
  struct Job {
    AssetTable assets;
    std::optional<AppContext> context;
    std::string failure;
  } job{std::move(assets), std::nullopt, {}};

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // rc collects the error of either step, so one check below covers both a refused stack size and
  // a failed thread start.
  int rc = pthread_attr_setstacksize(&attributes, CONTEXT_THREAD_STACK);
  pthread_t thread{};
  if (rc == 0) {
    rc = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
          auto* j = static_cast<Job*>(data);
          // An exception that left the thread's start function would terminate the program, so it
          // is caught here and carried back as text.
          try {
            j->context.emplace(build_app_context(std::move(j->assets)));
          } catch (const std::exception& e) {
            j->failure = e.what();
          } catch (...) {
            j->failure = "unknown error";
          }
          return nullptr;
        },
        &job);
  }
  // The attributes matter only while the thread is being created; destroying them does not affect
  // the running thread.
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", os_error_text(rc).c_str());
    end_process(START_FAILED);
  }
  // The join also makes the thread's writes to job visible here, so no lock is needed.
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "the generated application context failed during its creation: %s\n", job.failure.c_str());
    end_process(START_FAILED);
  }
  return std::move(*job.context);
}

// What the launcher is made of while it runs. Core is set by setup on the UI thread before the
// page loads, and read on the UI thread only (commands are dispatched there).
struct Application {
  Platform platform = make_platform();
  std::shared_ptr<const AppContext> context;
  std::shared_ptr<UpdateState> update_state = std::make_shared<UpdateState>();
  std::shared_ptr<Core> core;
  std::shared_ptr<AppHandle> shell;
};

// Called before app.shell and app.core are set. Handlers that need them therefore capture the
// application and read its members when called; copying the pointers here would keep them null for
// good.
ShellConfig shell_config(Application& app, bool automation) {
  // A reference here, but the lambdas below capture it by value, so each holds its own shared
  // pointer and keeps the context alive.
  const std::shared_ptr<const AppContext>& context = app.context;
  ShellConfig config;
  const WindowConfig* main = find_window(context->config, MAIN_WINDOW);
  if (!main) shell_failed("the application context declares no main window");
  config.main_window = {main->label,
                        main->url,
                        main->title,
                        main->width,
                        main->height,
                        main->min_width.value_or(0),
                        main->min_height.value_or(0)};
  config.info = {context->package_info.name, context->config.version, context->config.identifier};
  config.admit = [context](std::string_view identifier, const CallSource& source) {
    return admit(context->permissions, identifier, source);
  };
  config.opener_scope = [context](std::string_view url, std::optional<std::string_view> program) {
    return opener_scope_allows(context->permissions, url, program);
  };
  // Any status other than 200 becomes nullopt, so the shell gets either a complete file with type
  // and headers or nothing.
  config.serve = [context](std::string_view path) -> std::optional<ServedFile> {
    AppResponse response = serve_app_request(context->assets, context->config.content_security_policy, path);
    if (response.status != 200) return std::nullopt;
    return ServedFile{std::string(response.body.begin(), response.body.end()), std::move(response.content_type),
                      std::move(response.headers)};
  };
  // The application outlives the loop (run() never returns), so the handler may hold it by address.
  config.commands = [&app](std::string_view name, const CommandArgs& args, Responder& responder) {
    // Built anew for each command, which is how commands see the Core that the primary hook stores
    // after this configuration is made.
    CommandContext command_context{app.core, app.update_state, app.shell};
    return dispatch_command(command_context, name, args, responder);
  };
  config.picker_folder = [&app]() -> std::string {
    // Until set-up has stored Core there are no settings to consult, and the empty string stands
    // for no suggestion.
    if (!app.core) return {};
    // Takes a full copy in one statement, so what lock() returns is released before the folder
    // lookup starts.
    const LauncherConfig settings = *app.core->settings.lock();
    return picker_start_folder(settings, *app.platform.folders, process_env());
  };
  config.context = context;
  if (const std::optional<WindowIcon>& icon = context->default_window_icon) config.icon = {icon->name, icon->theme_dir};
  config.automation = automation;
  return config;
}

}  // namespace

UpdaterSettings updater_settings(const AppContext& context, const EnvLookup& env) {
  UpdaterSettings settings;
  // Without an updater entry, feed_url and pubkey keep the defaults of UpdaterSettings. With one,
  // both "endpoints" and "pubkey" must be present, since at() throws on a missing key.
  if (const nlohmann::json* updater = plugin_setting(context.config, "updater")) {
    const auto& endpoints = updater->at("endpoints");
    // Only the first endpoint is used; an empty list leaves feed_url as it was.
    if (!endpoints.empty()) settings.feed_url = endpoints.at(0).get<std::string>();
    settings.pubkey = updater->at("pubkey").get<std::string>();
  }
#if defined(NUVREK_RELEASE_FEED_FROM_ENV)
  // Comes after the configured endpoint so that the environment wins. It replaces the address
  // alone; the public key still comes from the configuration.
  if (auto feed = env("NUVREK_RELEASE_FEED")) settings.feed_url = *feed;
#else
  (void)env;
#endif
  settings.target = std::string(hosts::BUILD_PLATFORM);
  settings.own_version = context.package_info.version;
  return settings;
}

// Uses the first game of the catalogue, which must not be empty. A stored install folder is
// returned as it is, but for the default the parent is returned: /games/Foo gives /games. The
// result is empty when neither is known.
std::string picker_start_folder(const LauncherConfig& settings, const UserFolders& folders, const EnvLookup& env) {
  const GameInfo& game = GAME_CATALOG.front();
  if (auto folder = stored_install_dir(game_settings(settings, game.id))) return folder->string();
  auto fallback = default_install_dir(game.name, folders, env);
  return fallback ? fallback->parent_path().string() : std::string();
}

Result<std::filesystem::path> settings_path(const UserFolders& folders, const EnvLookup& env,
                                            const std::string& identifier) {
  // The override names the settings file itself, so neither the identifier nor launcher.json is
  // added to it. A value that is not valid UTF-8 is ignored and the usual location is used.
  if (auto configured = env("NUVREK_CONFIG_PATH"); configured && utf8::is_valid(*configured))
    return std::filesystem::path(*configured);
  auto root = folders.config_root(env);
  if (!root) return fail("unknown path");
  return *root / identifier / "launcher.json";
}

// Only makes Core; the caller stores it in the Application and decides what a failure means.
Result<std::shared_ptr<Core>> setup(const Platform& platform, const EnvLookup& env, const AppContext& context) {
  NUVREK_TRY(path, settings_path(*platform.folders, env, context.config.identifier));
  return Core::create(std::move(path), env, manifest_key(context.config), platform);
}

// The second start's arguments and folder are ignored; it only brings the window back. Without a
// main window it does nothing.
void on_second_instance(AppHandle& app, const std::vector<std::string>&, const std::string&) {
  if (!app.has_window(MAIN_WINDOW)) return;
  app.unminimize_window(MAIN_WINDOW);
  app.focus_window(MAIN_WINDOW);
}

int run(int argc, char** argv) {
  bool automation = false;
#if defined(NUVREK_WEBDRIVER)
  // Looks at every argument, so the position of --automation does not matter. In builds without
  // this macro automation stays false.
  for (int i = 1; i < argc; ++i) automation = automation || std::string_view(argv[i]) == "--automation";
#endif
  // What the application is made of, in this order: the desktop (display, the web view's
  // sandbox), the context, the shell (URL opener with link handling and the folder picker), the
  // single-instance guard (second starts to on_second_instance), the update status, the set-up
  // step and the command handler. Never destroyed: the process ends through _Exit.
  auto* app = new Application;
  const std::shared_ptr<Desktop> desktop = app->platform.desktop;
  if (auto opened = desktop->open(); !opened) shell_failed(opened.error());
  // Must come before shell_config, which dereferences the context straight away.
  app->context = std::make_shared<const AppContext>(build_context_on_own_thread(embedded_asset_table()));
  app->shell = desktop->create_shell(shell_config(*app, automation));

  StartHooks hooks;
  // Runs set-up inside the desktop's run call instead of before it, so Core is not created ahead
  // of the single-instance decision.
  hooks.primary = [app, desktop] {
    auto core = setup(app->platform, process_env(), *app->context);
    if (!core) {
      std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", core.error().c_str());
      end_process(START_FAILED);
    }
    app->core = std::move(core.value());
    // Needs the Core stored just above. The last argument lets the update loop give up the
    // single-instance hold; it captures desktop by value to keep it alive.
    start_update_loop(app->shell, app->core, app->update_state, updater_settings(*app->context, process_env()),
                      app->platform.self_replace, [desktop] { desktop->release_single_instance(); });
  };
  hooks.second_instance = [app](const std::vector<std::string>& args, const std::string& cwd) {
    on_second_instance(*app->shell, args, cwd);
  };
  auto status = desktop->run(app->context->config.identifier, argc, argv, std::move(hooks));
  if (!status) shell_failed(status.error());
  end_process(status.value());
}

}  // namespace nuvrek
