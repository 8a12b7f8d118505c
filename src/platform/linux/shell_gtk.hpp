#pragma once
// The desktop shell over GTK 4 and WebKitGTK 6.0: windows by label, the main webview with its
// app:// files and its command channel, events to the page, the URL opener and the folder picker.
//
// The main webview (main_webview.cpp):
//   - is served the embedded files on app://localhost (scheme "app", registered as secure) from
//     ShellConfig::serve; no other webview is;
//   - never navigates off that origin: a link to http, https, mailto or tel goes to the URL
//     opener, every other navigation elsewhere is ignored;
//   - receives events by a call of window.__nuvrek_event(name, payload), the payload handed over
//     as data (JSON text parsed by the page), never as script text.
// The command channel (command_channel.cpp) is a script-message handler "ipc" with reply,
// registered on the main webview's content manager only. The page posts
// {"cmd": name, "args": object} and gets back {"ok": value} or {"error": text}. A message is taken
// only while the view shows a page of exactly the origin app://localhost. The shell's own
// "plugin:{plugin}|{op}" operations are command tables of their own, read like page commands.
// Outside windows (external_windows.cpp) have their own web context, no channel and no app://.
// The application side (shell_gtk.cpp) keeps the windows by label and sends events; replies,
// events and run_on_ui work leave through one UiQueue drained on the UI thread, in order, and
// replies and events then leave for the page one at a time in that order (a reply after a round
// trip through the page that gives it a live script context, command_channel.cpp).
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "platform/desktop.hpp"
#include "platform/linux/glib_holders.hpp"
#include "platform/linux/ui_queue.hpp"
#include "platform/linux/url_opener.hpp"
#include "platform/shell.hpp"

namespace nuvrek {

// The page's origin, compared exactly after reading the address as the web view reads it (the
// project's URL module, after the URL Standard): any path, query and fragment, however escaped.
inline constexpr std::string_view APP_ORIGIN = "app://localhost";
bool is_app_origin(std::string_view url);

class PendingReply;  // command_channel.cpp

class GtkShell final : public AppHandle, public std::enable_shared_from_this<GtkShell> {
 public:
  static std::shared_ptr<GtkShell> create(ShellConfig config);
  ~GtkShell() override;

  // UI thread. Sets the default icon when the configuration names one, then creates and shows
  // the main window from its declaration (application may be null in tests), without loading its
  // page yet. Every later window belongs to the same application.
  void create_main_window(GtkApplication* application);
  // UI thread. Loads the start page into the main webview.
  void load_main_page();

  WebKitWebView* main_webview() const { return main_view_; }
  GtkWindow* find_window(std::string_view label) const;

  // AppHandle
  void emit(std::string_view event, nlohmann::ordered_json payload) override;
  // From a task thread: blocks that thread until the launch has finished and gives its outcome.
  // From the UI thread: starts the launch and returns nothing at once; a failure is logged.
  Status<> open_url(const std::string& url) override;
  void run_on_ui(std::function<void()> fn) override;
  Status<> run_on_ui_and_wait(std::function<void()> fn) override;
  const AppContext& context() const override;
  void show_main_window() override;
  bool has_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  bool unminimize_window(std::string_view label) override;
  bool show_window(std::string_view label) override;
  bool focus_window(std::string_view label) override;
  bool destroy_window(std::string_view label) override;
  Status<> create_external_window(ExternalWindowOptions options) override;

 private:
  explicit GtkShell(ShellConfig config);

  struct WindowEntry {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::function<void(const std::string&)> on_navigation;
  };

  // ---- Application side (shell_gtk.cpp): the registry of windows, events to the page ----
  void track_window(const std::string& label, WindowEntry entry);
  static void on_window_destroyed(GtkWidget* window, gpointer self);
  void deliver_event(const std::string& event, const std::string& payload_json);

  // ---- The main webview (main_webview.cpp): app:// serving, navigation policy, WebDriver ----
  void create_main_context();
  static void on_app_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_main_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static void on_main_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
#if defined(NUVREK_WEBDRIVER)
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);
  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer self);
  static void on_automation_close(WebKitWebView*, gpointer self);
#endif

  // ---- The command channel (command_channel.cpp): messages, admission, replies ----
  void connect_channel();
  static gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                 gpointer self);
  void handle_call(const std::string& identifier, const CommandArgs& args, Responder responder);
  // ---- What leaves for the page (command_channel.cpp): replies and events, one at a time ----
  // UI thread. A step starts once every step before it has gone, and calls `gone` when it has
  // (at once, or later from the main loop).
  using PageStep = std::function<void(std::function<void()> gone)>;
  void to_page(PageStep step);
  void next_to_page();
  // Answers one call with its wire text (see PendingReply in command_channel.cpp).
  void send_reply(const std::shared_ptr<PendingReply>& pending, const std::string& wire_text,
                  std::function<void()> gone);

  // The shell's own operations, by plugin ("event", "dialog", "app", "opener").
  std::map<std::string, CommandTable, std::less<>> shell_operations();

  // ---- Outside windows (external_windows.cpp) ----
  static gboolean on_external_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                            gpointer self);

  ShellConfig config_;
  GtkApplication* application_ = nullptr;  // outlives the shell's windows; null in tests
  std::weak_ptr<GtkShell> weak_self_;
  std::shared_ptr<UiQueue> queue_ = UiQueue::create();
  GObjectPtr<WebKitWebContext> main_context_;
  GObjectPtr<WebKitUserContentManager> main_content_;
  WebKitWebView* main_view_ = nullptr;  // owned by the main window
  std::map<std::string, WindowEntry, std::less<>> windows_;
  std::map<std::string, CommandTable, std::less<>> operations_;
  std::deque<PageStep> outbox_;  // replies and events not yet started, in order
  bool page_step_running_ = false;
  bool outbox_draining_ = false;

  // Event subscriptions of the main page: id -> event name. Cleared when a new page commits.
  std::map<std::uint32_t, std::string> listeners_;
  std::uint32_t next_listener_ = 1;
};

}  // namespace nuvrek
