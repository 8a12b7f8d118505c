// The Linux layer behind the platform interfaces: the GTK 4 + WebKitGTK desktop under
// GApplication, libsecret, the XDG folders, posix_spawn and the program's own replacement.
#include "platform/platform.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include <glib.h>

#include "platform/linux/paths.hpp"
#include "platform/linux/process.hpp"
#include "platform/linux/renderer.hpp"
#include "platform/linux/secret_store.hpp"
#include "platform/linux/self_replace.hpp"
#include "platform/linux/shell_gtk.hpp"
#include "platform/linux/startup.hpp"

namespace nuvrek {

namespace {

class GtkDesktop final : public Desktop {
 public:
  Status<> open() override {
#if !defined(NUVREK_WEBDRIVER)
    // A build without automation offers no remote inspection, whatever the environment says.
    g_unsetenv("WEBKIT_INSPECTOR_SERVER");
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
#endif
    // The drawing choice is made in the environment (and keeps EGL out of this process), so first,
    // before any thread of GLib's or ours and any child exists.
    choose_renderer();
    return Ok{};
  }

  std::shared_ptr<AppHandle> create_shell(ShellConfig config) override {
    shell_ = GtkShell::create(std::move(config));
    return shell_;
  }

  Result<int> run(const std::string& identifier, int argc, char** argv, StartHooks hooks) override {
    // A later start only hands its command line over the session bus, which needs no display: the
    // display is opened (and what the web view's sandbox needs checked) only when no launcher runs.
    if (!session_name_held(identifier)) {
      if (auto display = open_display(); !display) return fail(display.error());
      // The bus addresses exactly as WebKit's sandbox reads them (getenv, whatever their encoding).
      auto buses = check_sandbox_buses([](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        return value ? std::optional<std::string>(value) : std::nullopt;
      });
      if (!buses) return fail(buses.error());
    }
    ApplicationHooks gtk_hooks;
    gtk_hooks.primary = [shell = shell_, primary = std::move(hooks.primary)](GtkApplication* application) {
      shell->create_main_window(application);
      if (primary) primary();
      shell->load_main_page();
    };
    gtk_hooks.second_instance = std::move(hooks.second_instance);
    return run_application(identifier, argc, argv, std::move(gtk_hooks));
  }

  void release_single_instance() override { nuvrek::release_single_instance(); }

 private:
  std::shared_ptr<GtkShell> shell_;
};

}  // namespace

Platform make_platform() {
  Platform platform;
  platform.desktop = std::make_shared<GtkDesktop>();
  platform.folders = std::make_shared<XdgFolders>();
  platform.processes = std::make_shared<PosixProcessStarter>();
  platform.self_replace = std::make_shared<ExecSelfReplace>();
  platform.secret_store = [](std::string service) -> std::shared_ptr<SecretStore> {
    return std::make_shared<OsSecretStore>(std::move(service));
  };
  return platform;
}

}  // namespace nuvrek
