// The GTK shell with a real WebKit webview: the channel from the page's own modules, events and
// their order, admission, serving and navigation of the main webview, and windows for outside
// pages. The page here is a stand-in that loads the shell's page-side modules (bundled from
// ui/src/shell by the build) and nothing else.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/permissions.hpp"
#include "platform/linux/folder_picker.hpp"
#include "platform/linux/shell_gtk.hpp"
#include "support/files.hpp"
#include "support/http_peer.hpp"
#include "support/ok.hpp"
#include "support/temp_dir.hpp"
#include "support/webview.hpp"
#include "updates/state.hpp"

namespace nuvrek {
namespace {

using nlohmann::json;
using namespace std::string_literals;

// Scripts may come from the page's own origin only, so inline script does not run under this
// policy. That is why the served page pulls in its code as a module from /harness.js.
const char* const POLICY =
    "default-src 'self'; img-src 'self' data: https:; connect-src 'self' ipc: http://ipc.invalid; "
    "script-src 'self'";

using testing::read_bytes;
using testing::run_js;
using testing::run_until;

// One shell per test, driven from the test's own thread, which is also the UI thread. The
// callbacks handed to the shell capture the fixture, so what they record can be read directly from
// the test body.
class ShellTest : public ::testing::Test {
 protected:
  // The bundle is read before a shell exists. A fatal failure here makes GoogleTest skip the test
  // body, so a missing bundle shows as this message and not as a page that never gets ready.
  void SetUp() override {
    harness_ = read_bytes(SHELL_HARNESS_JS);
    ASSERT_FALSE(harness_.empty()) << "page-side modules bundle missing: " << SHELL_HARNESS_JS;
  }

  // Several callbacks built here hold a plain pointer to the fixture, so a shell made from this
  // config must not call them after the fixture is gone.
  ShellConfig config() {
    ShellConfig c;
    // The first pair of numbers is the size the page sees at the start, the second the least size
    // of the web view. MainWindowHasItsDeclaredSizes repeats all four, so change them together.
    c.main_window = {"main", "index.html", "NUVREK Games", 1180, 720, 960, 600};
    c.info = {"NUVREK Games", NUVREK_TEST_VERSION, "com.nuvrek.launcher"};
    // The table is moved into the lambda, so it lives as long as the callback does. The default
    // table is used, so the "not allowed by ACL" answers expected below depend on its real
    // entries.
    c.admit = [table = default_permission_table()](std::string_view identifier, const CallSource& source) {
      return admit(table, identifier, source);
    };
    c.opener_scope = [table = default_permission_table()](std::string_view url,
                                                          std::optional<std::string_view> program) {
      return opener_scope_allows(table, url, program);
    };
    // As the launcher's files are served: every path that names no file gets the start page.
    c.serve = [this](std::string_view path) -> std::optional<ServedFile> {
      // Both records are written before the answer is chosen, so they cover the page and its
      // script alike. The count shows that no other web view was served; the list shows which form
      // of a path arrived.
      ++served_;
      requested_.emplace_back(path);
      // Only this exact path gives the script. Odd paths such as /%zz get the page, which then
      // loads the harness from the root and can make calls from there.
      if (path == "/harness.js") return ServedFile{harness_, "text/javascript", {}};
      return ServedFile{
          "<!doctype html><html><head><meta charset=\"UTF-8\"><script type=\"module\" "
          "src=\"/harness.js\"></script></head><body><a id=\"out\" "
          "href=\"https://example.invalid/news\">news</a><a id=\"blank\" target=\"_blank\" "
          "href=\"mailto:help@example.invalid\">mail</a><a id=\"file\" "
          "href=\"file:///etc/passwd\">file</a></body></html>",
          "text/html",
          {{"Content-Security-Policy", POLICY}}};
    };
    // The responder is passed on by reference, so a command that wants to answer later has to move
    // it out before it returns.
    c.commands = [this](std::string_view name, const CommandArgs& args, Responder& r) {
      return commands(name, args, r);
    };
    // Read afresh at each call, so a test can change picker_folder_ between two dialogs without
    // building another shell.
    c.picker_folder = [this] { return picker_folder_; };
    // Each address is noted before the outcome is decided, so a launch that fails is in opened_
    // too. An address ending in /fails stands for a desktop with no handler.
    c.opener = [this](const std::string& url) -> Status<> {
      opened_.push_back(url);
      if (url.ends_with("/fails")) return fail("no handler");
      return Ok{};
    };
    return c;
  }

  // Stand-in launcher commands.
  bool commands(std::string_view name, const CommandArgs& args, Responder& r) {
    // The comparison covers the whole length of the name. 'echo ' and 'echo' followed by a NUL
    // have five characters against four, so neither matches and both end as "not found".
    if (name == "echo") {
      r.resolve(std::get<json>(args));
    } else if (name == "fail") {
      r.reject("Close Quenthara before installing it.");
    } else if (name == "drop") {
      // Claimed but never answered: the responder goes out of scope.
    } else if (name == "later") {
      // The thread owns the responder and touches nothing of the fixture, so it can be detached.
      // The call returns as claimed at once and is answered from outside the UI thread.
      std::thread([r = std::move(r)]() mutable { r.resolve("from a task"); }).detach();
    } else if (name == "emit_then_reply") {
      // An event produced before the reply on a worker thread reaches the page first.
      std::thread([this, r = std::move(r)]() mutable {
        // This event, the reply and the second event come from one thread, in this order. The page
        // must see them in the same order, although events and replies reach it by different
        // means.
        shell_->emit("tick", {{"n", 1}});
        r.resolve("done");
        shell_->emit("tick", {{"n", 2}});
      }).detach();
    } else if (name == "hold") {
      // The responder outlives the handler here. A second 'hold' before the first is answered
      // would destroy the first responder, and that call would end as 'drop' does.
      held_.emplace(std::move(r));  // answered by the test, when it likes
    } else if (name == "throws") {
      // Leaves the handler without touching the responder; the page gets the exception's text as
      // its error.
      throw std::runtime_error("a body's exception");
    } else {
      // False means that the name is unknown and the responder untouched, and the shell then
      // answers "Command ... not found". True means claimed, even for 'drop', which never answers.
      return false;
    }
    return true;
  }

  // The window has to exist before the page is loaded, and tests can call into the page only after
  // wait_for_page has seen it ready.
  void start() {
    shell_ = GtkShell::create(config());
    shell_->create_main_window(nullptr);
    shell_->load_main_page();
    wait_for_page();
  }

  // Waits in two steps: first for WebKit to finish loading, then for the mark on the body, since a
  // finished load alone does not show that shell.invoke and shell.listen are there.
  void wait_for_page() {
    ASSERT_TRUE(run_until([&] { return !webkit_web_view_is_loading(shell_->main_webview()); }));
    // Up to 200 looks with 20 ms between them, so a page that never gets ready fails after about
    // four seconds or a little more.
    for (int i = 0; i < 200; ++i) {
      // The body may not exist yet and the mark may not be set. Both cases become null, which
      // compares unequal to "yes" and leads to another look.
      if (run_js(shell_->main_webview(), "return document.body?.dataset.ready ?? null") == "yes") return;
      run_until([] { return false; }, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "the page never loaded its modules";
  }

  // Runs a JavaScript expression in the page and folds both outcomes into one value: {"ok":
  // result} when its promise resolves, {"error": reason} when it rejects. The text is pasted in
  // after await, so it must be a single expression, not a statement.
  json call(const std::string& expression) {
    return run_js(shell_->main_webview(),
                  "try { return {ok: await " + expression + "}; } catch (e) { return {error: e}; }");
  }

  std::string harness_;
  int served_ = 0;
  std::vector<std::string> requested_;
  std::vector<std::string> opened_;
  std::string picker_folder_;
  // Empty until the page calls 'hold'. Tests wait for it to be filled to know that the call has
  // arrived.
  std::optional<Responder> held_;
  // Declared last and so destroyed first: the fixture lets go of the shell while the strings and
  // lists its callbacks use still exist.
  std::shared_ptr<GtkShell> shell_;
};

// The cases share one page and run in the order of the table. An answer that left the channel
// unusable would therefore show in the cases after it.
TEST_F(ShellTest, CallsAreAnsweredThroughTheChannel) {
  start();
  struct Case {
    const char* expression;
    // Expected texts with a NUL need the s suffix, since a plain literal would end at the NUL. In
    // such a literal the character after \0 must not be a digit from 0 to 7, or it would become
    // part of the escape.
    json expected;
  } cases[] = {
      {"shell.invoke('echo', {game: 'quenthara'})", {{"ok", {{"game", "quenthara"}}}}},
      {"shell.invoke('echo')", {{"ok", json::object()}}},
      {"shell.invoke('later')", {{"ok", "from a task"}}},
      {"shell.invoke('throws')", {{"error", "a body's exception"}}},
      {"shell.invoke('fail')", {{"error", "Close Quenthara before installing it."}}},
      {"shell.invoke('drop')", {{"error", std::string(DROPPED_CALL_TEXT)}}},
      {"shell.invoke('Echo')", {{"error", "Command Echo not found"}}},
      {"shell.invoke('echo ')", {{"error", "Command echo  not found"}}},
      // Names and text arguments keep every byte the page sent, a NUL included.
      {"shell.invoke('echo\\u0000')", {{"error", "Command echo\0 not found"s}}},
      {"shell.invoke('echo\\u0000zzz', {a: 1})", {{"error", "Command echo\0zzz not found"s}}},
      {"shell.invoke('plugin:app|version\\u0000')", {{"error", "Command plugin:app|version\0 not allowed by ACL"s}}},
      {"shell.invoke('plugin:app|version\\u0000x')", {{"error", "Command plugin:app|version\0x not allowed by ACL"s}}},
      {"shell.invoke('echo', {game: 'quenthara\\u0000x', dir: '\\u0000'})",
       {{"ok", {{"game", "quenthara\0x"s}, {"dir", "\0"s}}}}},
      {"shell.invoke('plugin:opener|open_url', {url: 'https://nuvrek.example/\\u0000/more'})",
       {{"error", "the address holds a NUL character"}}},
      {"shell.invoke('plugin:app|version')", {{"ok", NUVREK_TEST_VERSION}}},
      {"shell.invoke('plugin:app|name')", {{"ok", "NUVREK Games"}}},
      {"shell.invoke('plugin:app|identifier')", {{"ok", "com.nuvrek.launcher"}}},
      {"shell.invoke('plugin:window|title')", {{"error", "Command plugin:window|title not found"}}},
      {"shell.invoke('plugin:dialog|message', {message: 'hi'})",
       {{"error", "Command plugin:dialog|message not allowed by ACL"}}},
      {"shell.invoke('plugin:updater|check')", {{"error", "Command plugin:updater|check not allowed by ACL"}}},
      {"shell.invoke('plugin:window|close')", {{"error", "Command plugin:window|close not allowed by ACL"}}},
      {"shell.invoke('plugin:opener|open_url', {url: 'file:///etc/passwd'})",
       {{"error", "Not allowed to open url file:///etc/passwd"}}},
      {"shell.invoke('plugin:opener|open_url', {url: 'https://nuvrek.example/help'})", {{"ok", nullptr}}},
      {"shell.invoke('plugin:opener|open_url', {url: 'https://nuvrek.example/', with: 'firefox'})",
       {{"error", "Not allowed to open url https://nuvrek.example/"}}},
      {"shell.invoke('plugin:event|unlisten', {event: 'tick'})",
       {{"error", "invalid args `eventId` for command `unlisten`: command unlisten missing required key eventId"}}},
      // The shell's own operations read their arguments as page commands do.
      {"shell.invoke('plugin:event|unlisten', {event: 'tick', eventId: 'x'})",
       {{"error", "invalid args `eventId` for command `unlisten`: invalid type: string \"x\", expected u32"}}},
      {"shell.invoke('plugin:event|unlisten', {event: 'tick', eventId: -1})",
       {{"error", "invalid args `eventId` for command `unlisten`: invalid value: integer `-1`, expected u32"}}},
      {"shell.invoke('plugin:event|unlisten', {event: 'tick', eventId: 4294967296})",
       {{"error", "invalid args `eventId` for command `unlisten`: invalid value: integer `4294967296`, expected u32"}}},
      {"shell.invoke('plugin:event|unlisten', {event: 'tick', eventId: 7})", {{"ok", nullptr}}},
      {"shell.invoke('plugin:event|listen', {event: 5})",
       {{"error", "invalid args `event` for command `listen`: invalid type: integer `5`, expected a string"}}},
      {"shell.invoke('plugin:dialog|open', {options: 'x'})",
       {{"error", "invalid args `options` for command `open`: invalid type: string \"x\", expected a map"}}},
      {"shell.invoke('plugin:opener|open_url', {url: 'https://nuvrek.example/', with: 5})",
       {{"error", "invalid args `with` for command `open_url`: invalid type: integer `5`, expected a string"}}},
      // The strict reader's depth limit: the args object and 126 arrays inside it are taken, one
      // more is not.
      {"shell.invoke('echo', {a: JSON.parse('['.repeat(126) + ']'.repeat(126))}).then(() => 'taken')",
       {{"ok", "taken"}}},
      {"shell.invoke('echo', {a: JSON.parse('['.repeat(127) + ']'.repeat(127))}).then(() => 'taken')",
       {{"error", "the launcher received a malformed call: expected {\"cmd\": text, \"args\": object}"}}},
      {"window.webkit.messageHandlers.ipc.postMessage('not a call')",
       {{"ok", {{"error", "the launcher received a malformed call: expected {\"cmd\": text, \"args\": object}"}}}}},
  };
  // The posted 'not a call' differs from the rest: the raw channel resolves with an object that
  // holds the error, so it appears under "ok". shell.invoke is what turns such an object into a
  // rejection.
  for (const auto& c : cases) EXPECT_EQ(call(c.expression), c.expected) << c.expression;
  // Five cases ask to open an address and one passes. The NUL, the file: address, the named
  // program and the argument of the wrong type are all stopped before the opener.
  EXPECT_EQ(opened_, std::vector<std::string>{"https://nuvrek.example/help"});
}

TEST_F(ShellTest, EventsArriveInOrderWithRepliesAndOnlyWhileSubscribed) {
  start();
  // After stop() the script makes another full round, with an echo at its end, so an event wrongly
  // delivered after unsubscribing would have time to land in the list before it is returned.
  json seen = run_js(shell_->main_webview(), R"(
    const seen = [];
    const stop = await shell.listen('tick', e => seen.push(['event', e.payload]));
    seen.push(['reply', await shell.invoke('emit_then_reply')]);
    await new Promise(r => setTimeout(r, 0));
    await shell.invoke('echo');  // the second tick was queued before this reply
    stop();
    await shell.invoke('emit_then_reply');
    await shell.invoke('echo');
    return seen;)");
  // Two rounds emit four ticks. The two of the first round arrive on either side of the reply; the
  // two of the second have no listener, and its reply is not recorded, which leaves three entries.
  EXPECT_EQ(seen, json::parse(R"([["event", {"n": 1}], ["reply", "done"], ["event", {"n": 2}]])"));
}

// The script context of every call the page posts, held weakly, as the launcher must hold it: an
// emission hook sees each message before the shell's handler does.
struct MessageContexts {
  // GObject keeps the address of each GWeakRef, so one must not move once it is set. Each has its
  // own heap block, and a growing vector moves only the pointers. The deleter clears the reference
  // before freeing it, which takes it off the object's list.
  std::vector<std::unique_ptr<GWeakRef, void (*)(GWeakRef*)>> seen;
  gulong hook = 0;
  guint signal = 0;

  // To be built after start(): the signal can be looked up only once WebKit's content manager
  // class has been loaded. The object must stay where it is, since the hook is given its address.
  explicit MessageContexts() {
    signal = g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
    // An emission hook is tied to the signal and not to one instance, so it needs no access to the
    // shell's own content manager.
    hook = g_signal_add_emission_hook(
        signal, 0,
        [](GSignalInvocationHint*, guint, const GValue* values, gpointer self) -> gboolean {
          // Value 0 is the content manager that emits, value 1 the posted message. The pointer is
          // borrowed, so the hook adds no reference that could keep the context alive.
          auto* message = static_cast<JSCValue*>(g_value_get_object(&values[1]));
          auto& seen = static_cast<MessageContexts*>(self)->seen;
          seen.emplace_back(new GWeakRef, [](GWeakRef* ref) {
            g_weak_ref_clear(ref);
            delete ref;
          });
          g_weak_ref_init(seen.back().get(), jsc_value_get_context(message));
          // TRUE keeps the hook installed; FALSE would remove it after the first message.
          return TRUE;
        },
        this, nullptr);
  }
  // The hook writes through a pointer to this object, so it has to be gone before the object is.
  ~MessageContexts() { g_signal_remove_emission_hook(signal, hook); }
  // Tells whether the context of message i still exists. g_weak_ref_get gives a strong reference,
  // which is dropped at once; if kept, the check itself would hold the context and the wait for
  // its end could never succeed.
  bool alive(std::size_t i) {
    GObject* context = static_cast<GObject*>(g_weak_ref_get(seen.at(i).get()));
    if (context) g_object_unref(context);
    return context != nullptr;
  }
};

TEST_F(ShellTest, APendingCallKeepsNothingOfItsScriptContextAndItsLateReplyKeepsItsPlace) {
  start();
  ASSERT_EQ(run_js(shell_->main_webview(), R"(
    window.got = [];
    await shell.listen('tick', e => window.got.push(['event', e.payload.n]));
    return true;)"),
            true);
  // Created after the listen call above, so that call's message is not counted and index 0 is the
  // 'hold' message.
  MessageContexts contexts;
  // The promise is not awaited. The test answers the call itself further down, so a script that
  // waited for it would never return.
  ASSERT_EQ(run_js(shell_->main_webview(), R"(
    shell.invoke('hold').then(v => window.got.push(['reply', v]), e => window.got.push(['error', String(e)]));
    return true;)"),
            true);
  ASSERT_TRUE(run_until([&] { return held_.has_value(); }));
  ASSERT_EQ(contexts.seen.size(), 1u);
  // The message's context goes with WebKit's values; the pending call holds none of it.
  EXPECT_TRUE(run_until([&] { return !contexts.alive(0); }, 5)) << "the pending call keeps the message's context";

  // Answered later, the reply reaches the page, before the event produced after it.
  run_until([] { return false; }, 1);
  // By now the message's context is gone, so the reply has to find its way to the page without it.
  held_->resolve({{"late", true}});
  // Destroying a responder that has been answered adds no second answer: the list below holds one
  // reply and no error.
  held_.reset();
  shell_->emit("tick", {{"n", 1}});
  ASSERT_TRUE(run_until([&] { return run_js(shell_->main_webview(), "return window.got.length") == 2; }));
  EXPECT_EQ(run_js(shell_->main_webview(), "return window.got"),
            json::parse(R"([["reply", {"late": true}], ["event", 1]])"));
}

TEST_F(ShellTest, EventPayloadIsNeverRunAsScript) {
  start();
  json armed = run_js(shell_->main_webview(), R"(
    window.got = [];
    await shell.listen('odd', e => window.got.push(e.payload));
    return true;)");
  ASSERT_EQ(armed, true);
  // Pasted into a script inside quotes, this text would close the string and the call, and then
  // set window.pwned. Handled as data, it arrives as the same characters.
  const std::string nasty = "\"); window.pwned = true; (\"";
  shell_->emit("odd", {{"text", nasty}, {"list", {1, nullptr, "</script>"}}});
  // Nobody listens to this name, so it must add nothing to window.got, which is expected to hold
  // exactly one entry.
  shell_->emit("unheard", {{"x", 1}});
  ASSERT_TRUE(run_until([&] { return run_js(shell_->main_webview(), "return window.got.length") == 1; }));
  EXPECT_EQ(run_js(shell_->main_webview(), "return [window.got[0], window.pwned ?? null]"),
            json::parse(R"([{"text": "\"); window.pwned = true; (\"", "list": [1, null, "</script>"]}, null])"));
}

// The page turns each payload into text itself. Comparing parsed objects would not notice a
// changed order of keys, while comparing their text does.
TEST_F(ShellTest, UpdateAnnouncementsReachThePageInKeyOrder) {
  start();
  ASSERT_EQ(run_js(shell_->main_webview(), R"(
    window.updates = [];
    await shell.listen('launcher-update', e => window.updates.push(JSON.stringify(e.payload)));
    return true;)"),
            true);
  UpdateState state;
  announce_update(state, *shell_, {UpdatePhase::Phase::Downloading, "0.2.0"});
  announce_update(state, *shell_, {UpdatePhase::Phase::Waiting, "0.2.0"});
  ASSERT_TRUE(run_until([&] { return run_js(shell_->main_webview(), "return window.updates.length") == 2; }));
  EXPECT_EQ(run_js(shell_->main_webview(), "return window.updates"),
            json::parse(R"(["{\"phase\":\"downloading\",\"version\":\"0.2.0\"}",
                           "{\"phase\":\"waiting\",\"version\":\"0.2.0\"}"])"));
  // The state keeps the last announcement, not the first, so a page that asks later learns
  // "waiting". The ordered type makes the order of keys count here as well.
  EXPECT_EQ(launcher_update(state), nlohmann::ordered_json::parse(R"({"phase": "waiting", "version": "0.2.0"})"));
}

TEST_F(ShellTest, MainFrameStaysOnTheAppOrigin) {
  start();
  WebKitWebView* view = shell_->main_webview();
  // Four ways out in one script: a plain https link, a mailto link with a target of its own, a
  // file: link and a redirect by the script. Only the first two may reach the opener.
  run_js(view,
         "document.getElementById('out').click(); document.getElementById('blank').click(); "
         "document.getElementById('file').click(); location.href = 'https://example.invalid/x'; "
         "return null;");
  ASSERT_TRUE(run_until([&] { return opened_.size() >= 2; }));
  run_until([] { return false; }, 1);  // let any stray navigation happen
  EXPECT_STREQ(webkit_web_view_get_uri(view), "app://localhost/index.html");
  // Links for the desktop go to the URL opener; a script's redirect and a file: link go nowhere.
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://example.invalid/news", "mailto:help@example.invalid"}));
  // An unchanged address alone would not show that the page survived; a call that is still
  // answered does.
  EXPECT_EQ(call("shell.invoke('echo', {still: 'here'})"), json::parse(R"({"ok": {"still": "here"}})"));
}

TEST_F(ShellTest, AddressesWithOddEscapesStayOnTheAppOrigin) {
  start();
  WebKitWebView* view = shell_->main_webview();
  // Escapes that are malformed, cut short, not UTF-8 or a NUL: the web view keeps them as they
  // are, and so does the shell. The page is served and its commands are admitted.
  const char* const addresses[] = {"/%zz", "/%4", "/%ff", "/index.html%00", "/index.html#%zz", "/a%zz/b?q=%zz#%ff"};
  for (const char* address : addresses) {
    // Serving sees the path without query and fragment: "/a%zz/b?q=%zz#%ff" becomes "/a%zz/b".
    // With neither sign present, the search gives npos and the whole text stays.
    const std::string path = std::string(address).substr(0, std::string(address).find_first_of("?#"));
    // Cleared for each address, so that the first entry is the page itself; the request for
    // /harness.js comes after it.
    requested_.clear();
    webkit_web_view_load_uri(view, (std::string(APP_ORIGIN) + address).c_str());
    wait_for_page();
    EXPECT_EQ(requested_.empty() ? "" : requested_.front(), path) << address;
    EXPECT_EQ(call("shell.invoke('echo', {at: location.pathname})"), json({{"ok", {{"at", path}}}})) << address;
  }
  // The page replaces its own address with such a form: its calls are still its own.
  EXPECT_EQ(call("(history.replaceState(null, '', '/%zz?%4#%zz'), shell.invoke('plugin:app|name'))"),
            json({{"ok", "NUVREK Games"}}));
  // The replaced address is the one the web view now reports, broken escapes included, and the
  // call just before it was still admitted.
  EXPECT_STREQ(webkit_web_view_get_uri(view), "app://localhost/%zz?%4#%zz");
}

TEST_F(ShellTest, OpenUrlWaitsOnATaskThreadAndNeverBlocksTheUiThread) {
  start();
  // From a task thread: the launch runs on the UI thread and its outcome comes back.
  std::optional<Status<>> outcome;
  // The thread blocks in open_url until the UI thread has run the opener.
  std::thread task([&] { outcome = shell_->open_url("https://nuvrek.example/fails"); });
  // This thread is the UI thread, so it has to keep its loop turning before the join; joining
  // first would leave both threads waiting for each other. The outcome is read only after the
  // join.
  ASSERT_TRUE(run_until([&] { return opened_.size() == 1; }));
  task.join();
  ASSERT_TRUE(outcome && !outcome->ok());
  EXPECT_EQ(outcome->error(), "no handler");
  // From the UI thread: started at once, nothing to wait for.
  EXPECT_TRUE(shell_->open_url("https://nuvrek.example/help").ok());
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://nuvrek.example/fails", "https://nuvrek.example/help"}));
}

// Neither a window nor a page is made here: work for the UI thread needs only the shell and a
// running loop.
TEST_F(ShellTest, UiWorkWaitedForRunsOnTheUiThreadAndAtOnceThere) {
  shell_ = GtkShell::create(config());
  const std::thread::id ui = std::this_thread::get_id();
  std::thread::id ran_on;
  // Atomic because this thread polls it while the task still runs. The plain ok and ran_on are
  // read after the join, which orders those reads behind the writes.
  std::atomic<bool> finished = false;
  bool ok = false;
  std::thread task([&] {
    ok = shell_->run_on_ui_and_wait([&] { ran_on = std::this_thread::get_id(); }).ok();
    finished = true;
  });
  ASSERT_TRUE(run_until([&] { return finished.load(); }));
  task.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(ran_on, ui);
  // On the UI thread it cannot wait for itself: the work runs before the call returns.
  bool ran = false;
  // No loop runs between this call and the check after it, so the work can only have run inside
  // the call.
  EXPECT_TRUE(shell_->run_on_ui_and_wait([&] { ran = true; }).ok());
  EXPECT_TRUE(ran);
}

TEST(UiQueue, WorkWaitedForAfterItClosedNeverRunsAndTheWaitEnds) {
  const auto queue = UiQueue::create();
  queue->close();
  std::atomic<bool> finished = false;
  bool ran = false;
  // Starts as true, so that the empty value expected at the end must come from wait_for and cannot
  // be a leftover.
  std::optional<bool> answer = true;
  std::thread task([&] {
    answer = queue->wait_for<bool>([&](std::function<void(bool)> done) {
      ran = true;
      done(true);
    });
    finished = true;
  });
  // Polled first, so that a wait that never ends shows up as a failed assertion here and not as a
  // join that hangs.
  ASSERT_TRUE(run_until([&] { return finished.load(); }));
  task.join();
  EXPECT_FALSE(ran);
  EXPECT_EQ(answer, std::nullopt);
}

TEST_F(ShellTest, MainWindowHasItsDeclaredSizes) {
  start();
  GtkWindow* window = shell_->find_window("main");
  ASSERT_NE(window, nullptr);
  EXPECT_STREQ(gtk_window_get_title(window), "NUVREK Games");
  // innerWidth and innerHeight measure the page area alone, so the declared size is that of the
  // content, without any window decoration.
  EXPECT_EQ(run_js(shell_->main_webview(), "return [innerWidth, innerHeight]"), json::array({1180, 720}));
  int min_width = 0, min_height = 0;
  // The -1 asks for the least width with no height given; the call for the height below works the
  // same way.
  gtk_widget_measure(GTK_WIDGET(shell_->main_webview()), GTK_ORIENTATION_HORIZONTAL, -1, &min_width, nullptr, nullptr,
                     nullptr);
  gtk_widget_measure(GTK_WIDGET(shell_->main_webview()), GTK_ORIENTATION_VERTICAL, -1, &min_height, nullptr, nullptr,
                     nullptr);
  EXPECT_EQ(min_width, 960);
  EXPECT_EQ(min_height, 600);
  EXPECT_TRUE(gtk_window_get_resizable(window));
  // The page's background shows while the page loads, not white.
  GdkRGBA background{};
  webkit_web_view_get_background_color(shell_->main_webview(), &background);
  char* colour = gdk_rgba_to_string(&background);
  // GDK writes the rgb() form only for an opaque colour, so this text also shows that the
  // background is not transparent.
  EXPECT_STREQ(colour, "rgb(17,17,17)");
  g_free(colour);
}

TEST_F(ShellTest, OtherWebviewsHaveNoChannelAndAreNotServed) {
  const testing::HttpPeer peer([](httplib::Server& server) {
    server.Get("/checkout", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body>pay here</body></html>", "text/html");
    });
  });
  start();
  // Taken after start(), when the main page and its script have been served. Any later increase
  // would come from another web view.
  int served_before = served_;

  std::vector<std::string> navigations;
  ExternalWindowOptions options;
  options.label = "checkout-cs_1";
  options.url = peer.url("/checkout");
  options.title = "Checkout";
  options.on_navigation = [&](const std::string& url) { navigations.push_back(url); };
  ASSERT_OK(shell_->create_external_window(options));
  EXPECT_FALSE(shell_->create_external_window(options).ok()) << "a label is used once";
  // The main window was created first and is still listed second, so the list does not follow the
  // order of creation.
  EXPECT_EQ(shell_->window_labels(), (std::vector<std::string>{"checkout-cs_1", "main"}));

  auto* outside = reinterpret_cast<WebKitWebView*>(gtk_window_get_child(shell_->find_window("checkout-cs_1")));
  ASSERT_TRUE(run_until([&] { return !webkit_web_view_is_loading(outside); }));
  EXPECT_EQ(run_js(outside, "return document.body.textContent"), "pay here");
  // The optional steps let the check work whether the whole webkit object is missing or just the
  // handler.
  EXPECT_EQ(run_js(outside, "return typeof window.webkit?.messageHandlers?.ipc"), "undefined");
  EXPECT_EQ(run_js(outside,
                   "try { await fetch('app://localhost/index.html'); return 'served'; } catch { return 'refused'; }"),
            "refused");
  EXPECT_EQ(navigations, std::vector<std::string>{options.url});

  // A webview on the main view's own web context is not served app:// either.
  auto* sibling = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_view_get_context(shell_->main_webview()), nullptr));
  // A new widget has a floating reference and this one is never put in a window. Sinking it makes
  // the test the owner, which the unref below ends.
  g_object_ref_sink(sibling);
  bool failed = false;
  // The plus sign turns the lambda into the plain function pointer that G_CALLBACK needs.
  // Returning FALSE leaves the failure to WebKit's own handling as well.
  g_signal_connect(sibling, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer flag) {
                     *static_cast<bool*>(flag) = true;
                     return FALSE;
                   }),
                   &failed);
  webkit_web_view_load_uri(sibling, "app://localhost/index.html");
  ASSERT_TRUE(run_until([&] { return failed; }));
  // Covers both attempts at once, the fetch from the outside page and the load in the sibling.
  EXPECT_EQ(served_, served_before);
  g_object_unref(sibling);

  // The result tells whether there was a window with that label, which is why the same call gives
  // false the second time.
  EXPECT_TRUE(shell_->destroy_window("checkout-cs_1"));
  EXPECT_FALSE(shell_->has_window("checkout-cs_1"));
  EXPECT_FALSE(shell_->destroy_window("checkout-cs_1"));
  // The label is free and the sizes are ordinary, so it is the file: address that makes this fail.
  EXPECT_FALSE(shell_->create_external_window({"x", "file:///etc/passwd", "x", 100, 100, 0, 0, {}, {}}).ok());
}

// Finds a visible top-level window by its title, or gives null. Hidden windows are passed over, so
// a dialog that is closed but still listed is not taken for the next one with the same title.
GtkWindow* find_toplevel(const char* title) {
  GListModel* toplevels = gtk_window_get_toplevels();
  GtkWindow* found = nullptr;
  for (guint i = 0; i < g_list_model_get_n_items(toplevels) && !found; ++i) {
    auto* window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
    if (g_strcmp0(gtk_window_get_title(window), title) == 0 && gtk_widget_get_visible(GTK_WIDGET(window)))
      found = window;
    // The list hands out a reference of its own, dropped here for each window. The pointer
    // returned is therefore borrowed: GTK keeps the window only until it is destroyed.
    g_object_unref(window);
  }
  return found;
}

TEST_F(ShellTest, FolderPickerGivesTheChosenFolderOrNullAndRefusesANameThatIsNotUtf8) {
  start();
  const testing::TempDir tmp;
  const std::filesystem::path& folder = tmp.path();
  struct Case {
    std::string name;  // of the folder chosen, in the test's folder
    int response;
    json expected;
  } cases[] = {
      {"Quenthara", GTK_RESPONSE_CANCEL, nullptr},
      {"Quenthara", GTK_RESPONSE_ACCEPT, (folder / "Quenthara").string()},
      {"Qu\xc3\xa9nthara", GTK_RESPONSE_ACCEPT, (folder / "Qu\xc3\xa9nthara").string()},
      // Latin-1 bytes: made valid, the name would lead to another folder.
      {"Qu\xe9nthara", GTK_RESPONSE_ACCEPT, {{"error", std::string(NOT_UTF8_PATH_TEXT)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path chosen = folder / c.name;
    std::filesystem::create_directories(chosen);
    // The script returns at once and leaves the promise's outcome in window.picked, since the
    // dialog closes only when the test presses a button. 'pending' is set anew for each case and
    // marks that no answer has come.
    run_js(shell_->main_webview(),
           "window.picked = 'pending'; shell.open({directory: true, multiple: false, title: 'Pick a folder'})"
           ".then(v => { window.picked = v; }, e => { window.picked = {error: e}; }); return null;");
    GtkWindow* dialog = nullptr;
    ASSERT_TRUE(run_until([&] { return (dialog = find_toplevel("Pick a folder")) != nullptr; }));
    GFile* choice = g_file_new_for_path(chosen.c_str());
    // The chooser moves to the folder some time after this call, hence the wait below. Pressing
    // the button earlier could answer with the folder it showed before.
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), choice, nullptr);
    g_object_unref(choice);
    ASSERT_TRUE(run_until([&] {  // the dialog has moved to the folder
      GFile* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
      // Compared byte for byte, so the name with Latin-1 bytes is recognised as it is on disk.
      bool there = current && g_file_peek_path(current) == chosen.string();
      if (current) g_object_unref(current);
      return there;
    }));
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), c.response);
    ASSERT_NE(button, nullptr);
    gtk_widget_activate(button);  // as the player's click
    json picked;
    // The condition also stores each reading, so picked holds the final answer once the wait ends.
    // Cancelling gives null, even though the dialog stands on an existing folder.
    ASSERT_TRUE(
        run_until([&] { return (picked = run_js(shell_->main_webview(), "return window.picked")) != "pending"; }));
    EXPECT_EQ(picked, c.expected);
  }
}

TEST_F(ShellTest, FolderPickerOpensOnTheNamedFolderOrTheNearestOneAboveIt) {
  start();
  // mkdtemp writes the final name into the buffer it is given, so the pattern has to be a string
  // that can be changed.
  std::string pattern = (std::filesystem::temp_directory_path() / "nuvrek-picker-XXXXXX").string();
  const std::filesystem::path folder = mkdtemp(pattern.data());
  std::filesystem::create_directories(folder / "Games" / "Quenthara");
  struct Case {
    std::string start;         // the launcher's folder for the picker
    std::string default_path;  // the page's own, when it names one
    std::filesystem::path opened;
  } cases[] = {
      {(folder / "Games" / "Quenthara").string(), "", folder / "Games" / "Quenthara"},
      {(folder / "Games" / "Quenthara").string(), (folder / "Games").string(), folder / "Games"},
      // A default folder never made, under a parent never made either.
      {(folder / "NUVREK" / "Games").string(), "", folder},
  };
  for (const auto& c : cases) {
    picker_folder_ = c.start;
    json options = {{"directory", true}, {"multiple", false}, {"title", "Where is Quenthara installed?"}};
    // The key is left out when the case names no folder, and the launcher's own then applies. When
    // both are given, the page's wins: the second case opens Games and not Games/Quenthara.
    if (!c.default_path.empty()) options["defaultPath"] = c.default_path;
    // JSON text is also a valid JavaScript expression, so the dump can stand as the argument, with
    // quotes in paths already escaped.
    run_js(shell_->main_webview(), "window.picked = 'pending'; shell.open(" + options.dump() +
                                       ").then(v => { window.picked = v; }); return null;");
    GtkWindow* dialog = nullptr;
    ASSERT_TRUE(run_until([&] { return (dialog = find_toplevel("Where is Quenthara installed?")) != nullptr; }));
    std::string opened;
    // The result is not checked here: if the time runs out, the comparison below fails and shows
    // which folder the chooser was in.
    run_until(  // the chooser moves to its folder once it is shown
        [&] {
          g_autoptr(GFile) current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
          // Without a current folder the chooser gives null; a readable word takes its place in
          // the failure text.
          opened = current ? g_file_peek_path(current) : "(Recent)";
          return opened == c.opened.string();
        },
        5);
    EXPECT_EQ(opened, c.opened.string()) << c.start;
    gtk_widget_activate(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL));
    // The next case opens a dialog with the same title, so this one has to be answered before the
    // loop goes on.
    ASSERT_TRUE(run_until([&] { return run_js(shell_->main_webview(), "return window.picked") != "pending"; }));
  }
  std::filesystem::remove_all(folder);
}

// The host must be spelled localhost exactly: capitals and %68 for h are refused, though both
// could be read as the same name. User info and a port number are refused as well, while a bare
// colon passes. Broken escapes in path, query or fragment make no difference.
TEST(AppOrigin, IsComparedExactlyAfterParsing) {
  struct Case {
    const char* url;
    bool app;
  } cases[] = {
      {"app://localhost/index.html", true},
      {"app://localhost/assets/index-abcd1234.js?x#y", true},
      {"app://localhost", true},
      {"app://localhost/%zz", true},
      {"app://localhost/%4", true},
      {"app://localhost/%ff", true},
      {"app://localhost/index.html%00", true},
      {"app://localhost/index.html#%zz", true},
      {"app://localhost/%zz?%zz#%zz", true},
      {"app://localhost:/index.html", true},
      {"app://LOCALHOST/index.html", false},
      {"app://local%68ost/index.html", false},
      {"app://:pw@localhost/", false},
      {"app://localhost:8080/index.html", false},
      {"app://localhost.evil.example/index.html", false},
      {"app://localhostx/", false},
      {"app://user@localhost/", false},
      {"app://evil.example/app://localhost/", false},
      {"https://localhost/index.html", false},
      {"app:localhost/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_origin(c.url), c.app) << c.url;
}

}  // namespace
}  // namespace nuvrek

// A main of its own, because GTK has to be initialised before the tests create windows. GoogleTest
// reads its options first, so that the listing flag is known before a display is asked for.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (ctest's discovery, without the tests' leak-check setting) needs no display.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  // Unlike gtk_init, this reports a missing display instead of ending the program, so the message
  // and the exit code are chosen here.
  if (!gtk_init_check()) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
