#pragma once
// The application handle: what the rest of the launcher may ask of the desktop shell (windows by
// label, events to the page, the system browser, the UI thread). The GTK shell implements it
// (platform/linux/shell_gtk.hpp); tests hand commands a fake.
//
// Threads: emit, open_url, run_on_ui and run_on_ui_and_wait may be called from any thread.
// Everything that touches a window must run on the UI thread (use run_on_ui from a task).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace nuvrek {

struct AppContext;  // app/app_context.hpp

// The label of the launcher's own window.
inline constexpr std::string_view MAIN_WINDOW = "main";

// Why work for the UI thread never ran: the shell closed first.
inline constexpr std::string_view UI_CLOSED_TEXT = "The launcher closed before it could do this.";

// A window created at run time for an outside address (a checkout page). Its webview has a web
// context and network session of its own, no command channel and no access to the app:// files.
struct ExternalWindowOptions {
  std::string label;  // must not be in use
  std::string url;    // the first page; http or https only
  std::string title;
  int width = 800;  // inner size, smaller where the monitor's work area has no room for it
  int height = 600;
  int min_width = 0;  // smallest inner size; 0 for none
  int min_height = 0;
  // Called on the UI thread before the window's main frame goes to an address (its first page
  // included). The navigation always goes ahead.
  std::function<void(const std::string& url)> on_navigation;
  // Called on the UI thread when the player closes the window, before it goes; never when the
  // launcher destroys it (destroy_window) or when the shell itself ends.
  std::function<void()> on_closed;
};

// Who makes a call on the command channel.
struct CallSource {
  std::string window;   // label of the calling window
  std::string webview;  // label of the calling webview
  std::string url;      // address of the calling page
  bool local = false;   // the page is on the application's own origin (app://localhost)
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event to the launcher's own page (never to outside pages). Any thread; events and
  // command replies reach the page in the order they were produced. ordered_json keeps a
  // record's key order (a plain nlohmann::json converts).
  virtual void emit(std::string_view event, nlohmann::ordered_json payload) = 0;

  // Hands a URL to the desktop's default handler for its scheme (system browser, mail client).
  // Never through a shell. Any thread: from a task thread it waits for the launch and gives its
  // outcome (the failure text); from the UI thread it only starts the launch (never blocking it)
  // and gives success.
  virtual Status<> open_url(const std::string& url) = 0;

  // Runs fn on the UI thread, after everything queued before it. Any thread.
  virtual void run_on_ui(std::function<void()> fn) = 0;

  // Runs fn on the UI thread, after everything queued before it, and waits until it has run; on
  // the UI thread itself it runs fn at once. Fails with UI_CLOSED_TEXT, fn unrun, when the shell
  // stopped running UI work first.
  virtual Status<> run_on_ui_and_wait(std::function<void()> fn) = 0;

  // The application context built at start-up (read-only, any thread).
  virtual const AppContext& context() const = 0;

  // ---- Windows by label (UI thread only) ----
  // Un-minimises, shows and focuses the main window; does nothing when it is gone.
  virtual void show_main_window() = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  // Un-minimise / show / focus one window; false when no window has that label.
  virtual bool unminimize_window(std::string_view label) = 0;
  virtual bool show_window(std::string_view label) = 0;
  virtual bool focus_window(std::string_view label) = 0;
  // Closes and destroys the window; false when no window has that label.
  virtual bool destroy_window(std::string_view label) = 0;
  // Creates and shows a window for an outside address, over the main window while there is one;
  // it takes the focus and keeps the launcher running. Fails with a text when the label is taken
  // or the address is not http(s).
  virtual Status<> create_external_window(ExternalWindowOptions options) = 0;
};

}  // namespace nuvrek
