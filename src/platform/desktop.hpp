#pragma once
// The desktop session the launcher runs in: its start (one launcher per session), the shell over
// its windows (AppHandle, platform/shell.hpp) and its end. The Linux layer is GTK 4 with
// WebKitGTK under GApplication (platform/linux/); the application reaches it through
// make_platform() (platform/platform.hpp).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "dispatch/dispatch.hpp"
#include "platform/shell.hpp"

namespace nuvrek {

// One file answered to the main webview's app:// request.
struct ServedFile {
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. Content-Security-Policy
};
// Answers a request path (as the page asked for it, e.g. "/index.html"); nothing when there is
// nothing to serve (the request then fails).
using AssetServer = std::function<std::optional<ServedFile>(std::string_view path)>;

// The launcher's own commands (UI thread). true when the name is one of them (the call is then
// answered through the responder); false leaves the responder to the shell.
using CommandHandler = std::function<bool(std::string_view name, const CommandArgs& args, Responder& responder)>;

// Stands in for the desktop's URL handler (tests): success, or the failure text. Called on the UI
// thread.
using UrlOpener = std::function<Status<>(const std::string& url)>;

struct WindowDeclaration {
  std::string label = "main";
  std::string url = "index.html";  // below app://localhost/
  std::string title;
  int width = 800;  // inner size
  int height = 600;
  int min_width = 0;
  int min_height = 0;
};

// What the shell answers to the page's name, version and identifier queries.
struct AppInfo {
  std::string name;
  std::string version;
  std::string identifier;
};

// The windows' default icon: its name in the icon theme and the theme folder that holds it.
struct ThemeIcon {
  std::string name;
  std::filesystem::path theme_dir;
};

struct ShellConfig {
  WindowDeclaration main_window;
  AppInfo info;
  // Whether a call may be made: nothing when admitted, else the refusal the page gets.
  std::function<Status<>(std::string_view identifier, const CallSource& source)> admit;
  // Whether the page may open an address through the opener: nothing when it may, else the refusal.
  std::function<Status<>(std::string_view url, std::optional<std::string_view> program)> opener_scope;
  AssetServer serve;
  CommandHandler commands;
  std::shared_ptr<const AppContext> context;
  // Set before the main window is created; unset: the desktop's default.
  std::optional<ThemeIcon> icon;
  // Hands a URL to the desktop (called on the UI thread); unset: the desktop's default handler
  // for the URL's scheme.
  UrlOpener opener;
  // Where the folder picker opens when the page names no folder (called on a task thread): an
  // absolute path, or empty (unset too) for none.
  std::function<std::string()> picker_folder;
  // Test builds only: let WebKitWebDriver take the main webview through an automation session.
  bool automation = false;
};

struct StartHooks {
  // The first launcher of the session, on the UI thread once its main window exists and before
  // the window loads its page.
  std::function<void()> primary;
  // A later start: its command line (made valid UTF-8) and working folder.
  std::function<void(const std::vector<std::string>& args, const std::string& cwd)> second_instance;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // First of all, before any thread exists: a build without automation drops what would open the
  // page to remote inspection. Fails with a text that names what is missing.
  virtual Status<> open() = 0;

  // After open(), once: the shell over the launcher's windows. Its main window is made by run().
  virtual std::shared_ptr<AppHandle> create_shell(ShellConfig config) = 0;

  // Registers the application on the session as `identifier` and runs its loop on this thread.
  // The first launcher of the session opens the display, checks what the web view's sandbox needs
  // of the session, creates the shell's main window, runs hooks.primary and then loads the main
  // page. A later start needs no display: it hands its command line to the running launcher (its
  // hooks.second_instance) and ends the process with 0, quietly, whatever comes of the
  // hand-over. Fails with a text that names what is missing (no display, a bus socket's folder
  // missing) or the system's text when the first launcher cannot register.
  virtual Result<int> run(const std::string& identifier, int argc, char** argv, StartHooks hooks) = 0;

  // Gives up what makes this process the running launcher, so that a program started in its
  // place (a self-update's restart) becomes the running launcher itself instead of handing over
  // to this one. Waits until that is done. Any thread; does nothing in a later start.
  virtual void release_single_instance() = 0;
};

// Ends the process at once with `code`, after flushing stdout and stderr: nothing of the launcher
// runs after the loop, so no static destructor can race a worker thread.
[[noreturn]] inline void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace nuvrek
