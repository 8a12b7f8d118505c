// The real launcher as a process: exit codes and their texts, the single instance and its second
// start, and one WebDriver session through WebKitWebDriver on the real window and page.
//
// Every test program run gets a D-Bus session bus of its own (the program re-runs itself under
// dbus-run-session), so that launchers of tests running side by side never find each other.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/ok.hpp"
#include "support/private_bus.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"
#include "support/x_desktop.hpp"

// Last: Xlib defines Status as a macro.

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nuvrek::testing::Child;
using nuvrek::testing::ChildEnv;
using nuvrek::testing::eventually;
using nuvrek::testing::LauncherSession;
using nuvrek::testing::WebDriver;

const std::string& LAUNCHER = nuvrek::testing::LAUNCHER_PROGRAM;
constexpr auto PATIENCE = std::chrono::seconds(60);

using nuvrek::testing::TempDir;

// Environment of a launcher that touches nothing outside its temp folder.
ChildEnv launcher_env(const TempDir& dir) {
  return {{"HOME", dir.path().string()},
          {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
          {"XDG_DATA_HOME", (dir.path() / "data").string()},
          {"XDG_CACHE_HOME", (dir.path() / "cache").string()},
          {"NUVREK_CONFIG_PATH", (dir.path() / "launcher.json").string()},
          {"ASAN_OPTIONS", std::string(getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "") + ":detect_leaks=0"}};
}

using X = nuvrek::testing::XDesktop;

TEST(LauncherProcess, FailedStartsEndWith101AndSayWhy) {
  TempDir dir;
  fs::create_directories(dir.path() / "folder.json");
  std::ofstream(dir.path() / "bad.json") << "{\"issuer\": ";
  struct Case {
    const char* name;
    std::map<std::string, std::optional<std::string>> env;
    std::string expected_text;
  } cases[] = {
      {"no display",
       {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
       "error while running the NUVREK Games launcher: cannot open display"},
      {"invalid settings",
       {{"NUVREK_CONFIG_PATH", (dir.path() / "bad.json").string()}},
       (dir.path() / "bad.json").string() + " is not valid launcher settings: "},
      {"unreadable settings",
       {{"NUVREK_CONFIG_PATH", (dir.path() / "folder.json").string()}},
       "cannot read " + (dir.path() / "folder.json").string() + ": "},
      // WebKit's sandbox mounts the folder of each bus socket; when it is missing, the shell cannot
      // start (and must say so, rather than WebKit ending the process by a trap).
      {"session bus socket in a missing folder",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "missing" / "bus").string()}},
       "error while running the NUVREK Games launcher: DBUS_SESSION_BUS_ADDRESS names a socket in a folder that "
       "does not exist (" +
           (dir.path() / "missing").string() + ")"},
      {"accessibility bus socket in a missing folder",
       {{"AT_SPI_BUS_ADDRESS", "unix:path=" + (dir.path() / "missing" / "at-spi").string()}},
       "error while running the NUVREK Games launcher: AT_SPI_BUS_ADDRESS names a socket in a folder that "
       "does not exist (" +
           (dir.path() / "missing").string() + ")"},
      {"no configuration folder",
       {{"NUVREK_CONFIG_PATH", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}, {"HOME", std::nullopt}},
       "Failed to setup app: error encountered during setup hook: unknown path"},
  };
  for (const auto& c : cases) {
    auto env = launcher_env(dir);
    for (const auto& [k, v] : c.env) env[k] = v;
    Child launcher({LAUNCHER}, env, dir.path() / "stderr.txt");
    EXPECT_EQ(launcher.wait(), 101) << c.name << "\n" << launcher.errors();
    EXPECT_NE(launcher.errors().find(c.expected_text), std::string::npos) << c.name << "\n" << launcher.errors();
  }
}

TEST(LauncherProcess, SecondStartHandsOverAndBringsTheWindowBack) {
  X x;
  ASSERT_TRUE(x.ok()) << "no X display";
  TempDir dir;
  const std::string first_id = "nuvrek-test-first-" + dir.path().filename().string();
  const std::string second_id = "nuvrek-test-second-" + dir.path().filename().string();
  auto first_env = launcher_env(dir);
  first_env["DESKTOP_STARTUP_ID"] = first_id;
  auto second_env = launcher_env(dir);
  second_env["DESKTOP_STARTUP_ID"] = second_id;
  Child first({LAUNCHER}, first_env, dir.path() / "first.txt");
  auto window = x.wait_for_window(first_id);
  ASSERT_TRUE(window) << (first.running() ? "running, no window; " : "ended; ") << first.errors();

  // Unmap the window, which is what minimising does to an X window. A window that has only just
  // appeared may still be mapped again by GTK's own start-up, so unmap until it stays unmapped.
  ASSERT_TRUE(x.wait_until([&] {
    if (x.viewable(*window)) x.hide(*window);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return !x.viewable(*window);
  }));
  Child second({LAUNCHER, "--ignored", "extra"}, second_env, dir.path() / "second.txt");
  EXPECT_EQ(second.wait(), 0) << second.errors();
  // Un-minimised. (Whether it also holds the focus cannot be told reliably here: other tests'
  // windows on the same X server take the focus whenever they appear.)
  EXPECT_TRUE(x.wait_until([&] { return x.viewable(*window); })) << "the first launcher's window did not come back";
  EXPECT_TRUE(first.running());

  // A later start needs no display of its own to hand over: it brings the window back all the same.
  ASSERT_TRUE(x.wait_until([&] {
    if (x.viewable(*window)) x.hide(*window);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return !x.viewable(*window);
  }));
  auto headless_env = second_env;
  headless_env["DISPLAY"] = std::nullopt;
  headless_env["WAYLAND_DISPLAY"] = std::nullopt;
  Child headless({LAUNCHER}, headless_env, dir.path() / "headless.txt");
  EXPECT_EQ(headless.wait(), 0) << headless.errors();
  EXPECT_TRUE(x.wait_until([&] { return x.viewable(*window); })) << "a start without a display did not hand over";

  // A running launcher that does not answer (stopped here) does not keep a later start waiting:
  // it gives up, says nothing and still ends with 0.
  ASSERT_EQ(kill(first.pid(), SIGSTOP), 0);
  Child unanswered({LAUNCHER}, second_env, dir.path() / "unanswered.txt");
  const auto unanswered_code = unanswered.wait();
  ASSERT_EQ(kill(first.pid(), SIGCONT), 0);
  EXPECT_EQ(unanswered_code, 0) << unanswered.errors();
  EXPECT_EQ(unanswered.errors().find("NUVREK"), std::string::npos) << unanswered.errors();

  // Closing the last window ends the launcher with 0.
  x.close(*window);
  EXPECT_EQ(first.wait(), 0) << first.errors();
  // Drawing on the CPU (Xvfb has no GPU) is the launcher's choice, which GTK and WebKit do not
  // report as a failure: the terminal holds only the launcher's own lines.
  for (const char* complaint : {"hardware acceleration", "Gsk-", "GL support", "GskGLRenderer", "EGL"})
    EXPECT_EQ(first.errors().find(complaint), std::string::npos) << first.errors();
  EXPECT_FALSE(fs::exists(dir.path() / "launcher.json")) << "starting writes no settings";
}

// A stand-in for a running launcher on the test's bus: it holds the application's name on a
// connection of its own and, when a second start calls it, does what a launcher that is ending (or
// failing) at that moment does to the call.
class NameHolder {
 public:
  enum class Answer {
    HangUpOnActions,      // its connection closes when asked for its actions (the process died)
    ErrorOnActions,       // the actions query fails
    HangUpOnCommandLine,  // the actions are answered; the connection closes on the command line
    ErrorOnCommandLine,   // the command line is refused with an error
    StatusOnCommandLine,  // the command line is answered with a non-zero status
  };

  explicit NameHolder(Answer answer) : answer_(answer) {
    g_autoptr(GError) error = nullptr;
    g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address)
      bus_ =
          g_dbus_connection_new_for_address_sync(address,
                                                 GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                 nullptr, nullptr, &error);
    if (!bus_) {
      failure_ = error ? error->message : "no session bus";
      return;
    }
    g_dbus_connection_add_filter(bus_, &NameHolder::filter, this, nullptr);
    // DBUS_NAME_FLAG_DO_NOT_QUEUE; 1 = now the primary owner.
    g_autoptr(GVariant) reply =
        g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "com.nuvrek.launcher", 4u),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    guint32 owned = 0;
    if (reply) g_variant_get(reply, "(u)", &owned);
    if (owned != 1) failure_ = reply ? "the name is already held" : error->message;
  }
  ~NameHolder() {
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
  }
  const std::string& failure() const { return failure_; }
  // The calls of the second start that reached the holder, by member name.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // GDBus's worker thread, for every message in and out.
  static GDBusMessage* filter(GDBusConnection* bus, GDBusMessage* message, gboolean incoming, gpointer data) {
    auto* self = static_cast<NameHolder*>(data);
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    const std::string member = g_dbus_message_get_member(message) ? g_dbus_message_get_member(message) : "";
    if (member != "DescribeAll" && member != "CommandLine") return message;
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(member);
    }
    const bool actions = member == "DescribeAll";
    GDBusMessage* reply = nullptr;
    switch (self->answer_) {
      case Answer::HangUpOnActions:
        if (actions) g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
        break;
      case Answer::ErrorOnActions:
        if (actions)
          reply = g_dbus_message_new_method_error_literal(message, "org.freedesktop.DBus.Error.Failed", "ending");
        break;
      case Answer::HangUpOnCommandLine:
      case Answer::ErrorOnCommandLine:
      case Answer::StatusOnCommandLine:
        if (!actions && self->answer_ == Answer::HangUpOnCommandLine) {
          g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
        } else if (!actions && self->answer_ == Answer::ErrorOnCommandLine) {
          reply = g_dbus_message_new_method_error_literal(message, "org.freedesktop.DBus.Error.Failed", "ending");
        } else {
          reply = g_dbus_message_new_method_reply(message);
          g_dbus_message_set_body(
              reply, actions
                         ? g_variant_new("(@a{s(bgav)})", g_variant_new_array(G_VARIANT_TYPE("{s(bgav)}"), nullptr, 0))
                         : g_variant_new("(i)", 7));
        }
        break;
    }
    if (reply) {
      g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
      g_object_unref(reply);
    }
    g_object_unref(message);
    return nullptr;
  }

  const Answer answer_;
  GDBusConnection* bus_ = nullptr;
  std::string failure_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

TEST(LauncherProcess, SecondStartEndsQuietlyWithZeroHoweverTheHandOverFails) {
  using Answer = NameHolder::Answer;
  struct Case {
    const char* name;
    Answer answer;
    std::vector<std::string> calls;
  } cases[] = {
      {"running launcher gone while asked for its actions", Answer::HangUpOnActions, {"DescribeAll"}},
      {"actions query fails", Answer::ErrorOnActions, {"DescribeAll"}},
      {"running launcher gone during the hand-over", Answer::HangUpOnCommandLine, {"DescribeAll", "CommandLine"}},
      {"hand-over refused", Answer::ErrorOnCommandLine, {"DescribeAll", "CommandLine"}},
      {"hand-over answered with a failure status", Answer::StatusOnCommandLine, {"DescribeAll", "CommandLine"}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    NameHolder holder(c.answer);
    ASSERT_EQ(holder.failure(), "") << c.name;
    Child second({LAUNCHER}, launcher_env(dir), dir.path() / "second.txt");
    EXPECT_EQ(second.wait(), 0) << c.name << "\n" << second.errors();
    EXPECT_EQ(second.errors(), "") << c.name;
    EXPECT_EQ(holder.calls(), c.calls) << c.name;
  }
}

TEST(LauncherWebDriver, SessionReadsTheRealPage) {
  TempDir dir;
  WebDriver driver(launcher_env(dir), dir.path() / "driver.txt");
  ASSERT_TRUE(driver.ready()) << driver.errors();
  LauncherSession launcher(driver);
  ASSERT_TRUE(launcher.ok()) << launcher.failure() << driver.errors();

  // The page renders into #root once its modules and the launcher's answers are in.
  ASSERT_TRUE(eventually([&] {
    return launcher.script(
               "return document.readyState === 'complete' && document.getElementById('root').childElementCount > 0") ==
           true;
  })) << driver.errors();
  EXPECT_EQ(launcher.script("return [location.href, document.title, innerWidth, innerHeight]"),
            json::parse(R"(["app://localhost/index.html", "NUVREK Games", 1180, 720])"));
  // The real channel and dispatch: launcher_update answers null before any update is announced;
  // a shell operation outside the grants is refused.
  EXPECT_EQ(launcher.invoke("launcher_update"), json::parse(R"({"ok": null})"));
  EXPECT_EQ(launcher.invoke("plugin:window|close"),
            json::parse(R"({"error": "Command plugin:window|close not allowed by ACL"})"));
  // Names are matched with every byte the page sent.
  for (const char* name : {"launcher_update\\u0000", "sign_out\\u0000zzz"})
    EXPECT_EQ(launcher.invoke(json::parse(std::string("\"") + name + "\"").get<std::string>()),
              json::parse(std::string(R"({"error": "Command )") + name + R"( not found"})"))
        << name;
  // An address that keeps odd escapes is still the page's own: its calls are admitted, and a path
  // that names no file shows the start page.
  EXPECT_EQ(launcher.script("history.replaceState(null, '', '/%zz?%4#%zz'); return location.href"),
            "app://localhost/%zz?%4#%zz");
  EXPECT_EQ(launcher.invoke("launcher_update"), json::parse(R"({"ok": null})"));
  for (const char* address : {"/%ff", "/index.html%00"}) {
    launcher.script(std::string("location.href = '") + address + "'; return null;");
    EXPECT_TRUE(eventually([&] {
      return launcher.script(
                 "return [location.pathname, document.readyState, document.title, "
                 "document.getElementById('root')?.childElementCount > 0]") ==
             json::array({address, "complete", "NUVREK Games", true});
    })) << address
        << ": " << launcher.script("return [location.href, document.readyState]").dump();
    EXPECT_EQ(launcher.invoke("launcher_update"), json::parse(R"({"ok": null})")) << address;
  }
  // The sign-in screen comes up after the boot pane (its button would open the system browser, so
  // it is left alone).
  EXPECT_TRUE(eventually([&] {
    return launcher.script(
               "return [...document.querySelectorAll('button')].some(b => b.textContent.includes('Sign in'))") == true;
  }));
}

}  // namespace

int main(int argc, char** argv) {
  return nuvrek::testing::run_tests_on_private_bus(argc, argv, "NUVREK_TEST_PRIVATE_BUS",
                                                   nuvrek::testing::Keyring::IfInSession);
}
