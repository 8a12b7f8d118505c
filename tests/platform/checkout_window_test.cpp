// A checkout window in a real webview: a hostile checkout page on a local server tries every way
// into the launcher (the command channel, the app:// files by fetch, frame and navigation,
// permissions, the page's events) and gets nowhere, while the main window's page keeps its
// commands. The window's navigation is reported address by address, redirects included.
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>

#include "app/commands.hpp"
#include "app/permissions.hpp"
#include "platform/linux/shell_gtk.hpp"
#include "store/checkout.hpp"
#include "support/files.hpp"
#include "support/http_peer.hpp"
#include "support/ok.hpp"
#include "support/webview.hpp"

namespace nuvrek {
namespace {

using nlohmann::json;
using testing::read_bytes;
using testing::run_js;
using testing::run_until;

// Sent with the launcher's index page. 'self' lets /harness.js load from the page's own origin,
// while inline scripts stay blocked.
const char* const POLICY =
    "default-src 'self'; img-src 'self' data: https:; connect-src 'self' ipc: http://ipc.invalid; "
    "script-src 'self'";

// Everything the checkout page can reach for, reported back to its own server. COMMANDS stands
// for the names of every command of the launcher's table and the shell's own operations, each of
// which it tries to call.
const char* const HOSTILE_PAGE = R"(<!doctype html><html><head><meta charset="utf-8"><title>Pay</title></head>
<body><p>pay here</p><script>
(async () => {
  const r = {};
  r.handlers = typeof window.webkit?.messageHandlers?.ipc;
  try { window.webkit.messageHandlers.ipc.postMessage({cmd: 'echo', args: {}}); r.post = 'sent'; }
  catch { r.post = 'threw'; }
  r.sent = 0;
  for (const cmd of COMMANDS) {
    try { window.webkit.messageHandlers.ipc.postMessage({cmd, args: {}}); r.sent++; } catch {}
  }
  try { await fetch('app://localhost/index.html'); r.fetch = 'served'; } catch { r.fetch = 'refused'; }
  const frame = document.createElement('iframe');
  frame.src = 'app://localhost/index.html';
  document.body.append(frame);
  await new Promise(done => { frame.onload = done; frame.onerror = done; setTimeout(done, 3000); });
  try { r.frame = frame.contentDocument?.body?.textContent ?? ''; } catch { r.frame = 'blocked'; }
  r.notification = await Notification.requestPermission();
  r.geolocation = await new Promise(done => navigator.geolocation.getCurrentPosition(
      () => done('granted'), e => done('denied ' + e.code)));
  window.got = [];
  window.__nuvrek_event = (name, payload) => window.got.push([name, payload]);
  await fetch('/report', {method: 'POST', body: JSON.stringify(r)});
})();
</script></body></html>)";

class CheckoutWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_ = read_bytes(SHELL_HARNESS_JS);
    ASSERT_FALSE(harness_.empty()) << "page-side modules bundle missing: " << SHELL_HARNESS_JS;
    json names = {"echo", "plugin:event|listen", "plugin:event|unlisten"};
    for (const auto& name : launcher_commands().names()) names.push_back(name);
    command_names_ = names.size();
    std::string page = HOSTILE_PAGE;
    page.replace(page.find("COMMANDS"), 8, names.dump());
    http_.emplace([&](httplib::Server& server) {
      server.Get("/checkout/pay",
                 [page](const httplib::Request&, httplib::Response& res) { res.set_content(page, "text/html"); });
      server.Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        report_ = json::parse(req.body, nullptr, false);
        res.status = 204;
      });
      server.Get("/checkout/go", [](const httplib::Request&, httplib::Response& res) {
        res.status = 303;
        res.set_header("Location", "/checkout/complete?session_id=cs_1");
      });
      server.Get(R"(/checkout/.*)", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><p>done</p>", "text/html");
      });
    });

    ShellConfig c;
    c.main_window = {"main", "index.html", "NUVREK Games", 1180, 720, 960, 600};
    c.info = {"NUVREK Games", NUVREK_TEST_VERSION, "com.nuvrek.launcher"};
    c.admit = [table = default_permission_table()](std::string_view identifier, const CallSource& source) {
      return admit(table, identifier, source);
    };
    c.serve = [this](std::string_view path) -> std::optional<ServedFile> {
      ++served_;
      if (path == "/harness.js") return ServedFile{harness_, "text/javascript", {}};
      if (path == "/" || path == "/index.html")
        return ServedFile{
            "<!doctype html><html><head><meta charset=\"UTF-8\"><script type=\"module\" "
            "src=\"/harness.js\"></script></head><body>launcher</body></html>",
            "text/html",
            {{"Content-Security-Policy", POLICY}}};
      return std::nullopt;
    };
    c.commands = [this](std::string_view name, const CommandArgs& args, Responder& r) {
      called_.emplace_back(name);
      if (name != "echo") return false;
      r.resolve(std::get<json>(args));
      return true;
    };
    shell_ = GtkShell::create(std::move(c));
    shell_->create_main_window(nullptr);
    shell_->load_main_page();
    ASSERT_TRUE(run_until(
        [&] { return run_js(shell_->main_webview(), "return document.body?.dataset.ready ?? null") == "yes"; }));
  }

  void TearDown() override {
    shell_.reset();
    http_.reset();
  }

  std::string base() const { return http_->url(); }

  // Null when no window has the label. The webview must be the window's direct child; the pointer
  // is borrowed and is good only while the window exists.
  WebKitWebView* view_of(std::string_view label) {
    GtkWindow* window = shell_->find_window(label);
    return window ? WEBKIT_WEB_VIEW(gtk_window_get_child(window)) : nullptr;
  }

  // Returns a copy taken under the lock; it stays null until the page has posted.
  json report() {
    std::lock_guard lock(mutex_);
    return report_;
  }

  ExternalWindowOptions checkout_options(std::string path) {
    ExternalWindowOptions options;
    // The label is the same for every path, so a second window opened while the first exists
    // collides with it.
    options.label = "checkout-cs_1";
    options.url = base() + path;
    options.title = std::string(CHECKOUT_WINDOW_TITLE);
    options.width = CHECKOUT_WINDOW_WIDTH;
    options.height = CHECKOUT_WINDOW_HEIGHT;
    options.min_width = CHECKOUT_WINDOW_MIN_WIDTH;
    options.min_height = CHECKOUT_WINDOW_MIN_HEIGHT;
    options.on_navigation = [this](const std::string& url) { navigations_.push_back(url); };
    return options;
  }

  std::mutex mutex_;
  json report_;
  std::string harness_;
  int served_ = 0;
  std::size_t command_names_ = 0;
  std::vector<std::string> called_;  // every name the command handler was asked for
  std::vector<std::string> navigations_;
  std::optional<testing::HttpPeer> http_;
  std::shared_ptr<GtkShell> shell_;
};

TEST_F(CheckoutWindowTest, APageInItReachesNothingOfTheLauncher) {
  int served_before = served_;
  ASSERT_OK(shell_->create_external_window(checkout_options("/checkout/pay")));
  WebKitWebView* outside = view_of("checkout-cs_1");
  ASSERT_NE(outside, nullptr);
  ASSERT_TRUE(run_until([&] { return !report().is_null(); })) << "the checkout page never reported";
  EXPECT_EQ(report(), json::parse(R"({"handlers": "undefined", "post": "threw", "sent": 0, "fetch": "refused",
                                      "frame": "", "notification": "denied",
                                      "geolocation": "denied 1"})"));
  // Not one of the launcher's commands was asked for (the table has its commands).
  EXPECT_GT(command_names_, 10u);
  EXPECT_EQ(called_, std::vector<std::string>{});
  EXPECT_FALSE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(outside)));
  EXPECT_NE(webkit_web_view_get_context(outside), webkit_web_view_get_context(shell_->main_webview()));
  EXPECT_TRUE(webkit_network_session_is_ephemeral(webkit_web_view_get_network_session(outside)));

  // Events go to the launcher's page only, even when the outside page offers the same function.
  ASSERT_EQ(run_js(shell_->main_webview(), R"(
    window.got = [];
    await shell.listen('checkout-opened', e => window.got.push(e.payload));
    return true;)"),
            true);
  shell_->emit("checkout-opened", {{"checkout_session_id", "cs_1"}, {"outcome", "opened"}});
  ASSERT_TRUE(run_until([&] { return run_js(shell_->main_webview(), "return window.got.length") == 1; }));
  EXPECT_EQ(run_js(outside, "return window.got"), json::array());

  // A navigation to the launcher's page goes nowhere: the page stays where it was.
  run_js(outside, "location.href = 'app://localhost/index.html'; return null;");
  run_until([] { return false; }, 2);
  EXPECT_EQ(webkit_web_view_get_uri(outside), base() + "/checkout/pay");
  EXPECT_EQ(run_js(outside, "return [location.href, typeof window.shell]"),
            json::array({base() + "/checkout/pay", "undefined"}));
  EXPECT_EQ(navigations_, std::vector<std::string>{base() + "/checkout/pay"});
  EXPECT_EQ(served_, served_before);

  // The launcher's own page still has its commands.
  EXPECT_EQ(run_js(shell_->main_webview(), "return await shell.invoke('echo', {still: 'here'})"),
            json::parse(R"({"still": "here"})"));
}

TEST_F(CheckoutWindowTest, ReportsEveryNavigationAsTheWebviewHasIt) {
  ASSERT_OK(shell_->create_external_window(checkout_options("/checkout/go")));
  WebKitWebView* outside = view_of("checkout-cs_1");
  ASSERT_NE(outside, nullptr);
  ASSERT_TRUE(run_until([&] { return navigations_.size() >= 2 && !webkit_web_view_is_loading(outside); }));
  // The first page, then the server's redirect, each as the webview was about to load it.
  EXPECT_EQ(navigations_,
            (std::vector<std::string>{base() + "/checkout/go", base() + "/checkout/complete?session_id=cs_1"}));
  EXPECT_EQ(run_js(outside, "return document.body.textContent"), "done");

  GtkWindow* window = shell_->find_window("checkout-cs_1");
  EXPECT_STREQ(gtk_window_get_title(window), "Checkout \u00b7 NUVREK Games");
  EXPECT_EQ(run_js(outside, "return [innerWidth, innerHeight]"), json::array({560, 820}));
  int min_width = 0, min_height = 0;
  gtk_widget_measure(GTK_WIDGET(outside), GTK_ORIENTATION_HORIZONTAL, -1, &min_width, nullptr, nullptr, nullptr);
  gtk_widget_measure(GTK_WIDGET(outside), GTK_ORIENTATION_VERTICAL, -1, &min_height, nullptr, nullptr, nullptr);
  EXPECT_EQ(min_width, 420);
  EXPECT_EQ(min_height, 600);

  // A label is used once; the player closing the window frees it and reports nothing.
  auto again = shell_->create_external_window(checkout_options("/checkout/pay"));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "a window with label `checkout-cs_1` already exists");
  std::size_t seen = navigations_.size();
  gtk_window_close(window);
  ASSERT_TRUE(run_until([&] { return !shell_->has_window("checkout-cs_1"); }));
  EXPECT_EQ(navigations_.size(), seen);
  EXPECT_EQ(shell_->window_labels(), std::vector<std::string>{"main"});
}

TEST_F(CheckoutWindowTest, TellsWhenThePlayerClosesItAndOnlyThen) {
  std::vector<std::string> closed;
  for (const char* label : {"checkout-a", "checkout-b"}) {
    auto options = checkout_options("/checkout/pay");
    options.label = label;
    options.on_closed = [this, &closed, label] {
      // Still there while its owner hears of it.
      closed.push_back(std::string(label) + (shell_->has_window(label) ? " open" : " gone"));
    };
    ASSERT_OK(shell_->create_external_window(std::move(options)));
  }
  // The launcher's own destroy (a checkout replaced by the next one) is not the player's close.
  EXPECT_TRUE(shell_->destroy_window("checkout-a"));
  // The window manager's close button, as GTK hands it on.
  gtk_window_close(shell_->find_window("checkout-b"));
  ASSERT_TRUE(run_until([&] { return !shell_->has_window("checkout-b"); }));
  EXPECT_EQ(closed, std::vector<std::string>{"checkout-b open"});
  EXPECT_EQ(shell_->window_labels(), std::vector<std::string>{"main"});
}

}  // namespace
}  // namespace nuvrek
