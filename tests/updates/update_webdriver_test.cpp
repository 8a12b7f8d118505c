// The self-update on the real launcher, installed with `cmake --install` into a folder of its own
// and driven through WebKitWebDriver: the page's note while a release downloads, the cover while
// it installs, both taken down when the install fails; a release waiting while a game runs; and a
// good release that replaces the running launcher, which comes up again in its place.
//
// The program re-runs itself on a D-Bus session of its own with a keyring of its own, so that its
// launchers never meet another test's.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <signal.h>

#include <filesystem>
#include <set>
#include <string>

#include "release_feed.hpp"
#include "support/child_process.hpp"
#include "support/private_bus.hpp"
#include "support/sample_game.hpp"
#include "support/signed_in_launcher.hpp"
#include "support/signing_tool.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace nuvrek::testing {
namespace {

namespace fs = std::filesystem;

// Records every state of the update notice as the page shows it: "note: {text}", "cover: {text}"
// or "none", each once when it changes.
constexpr const char* WATCH_NOTICE = R"(
  if (!window.__notice) {
    window.__notice = [];
    const look = () => {
      const note = document.querySelector('.update-note');
      const cover = document.querySelector('.update-cover');
      const now = cover ? 'cover: ' + cover.textContent : note ? 'note: ' + note.textContent : 'none';
      if (window.__notice[window.__notice.length - 1] !== now) window.__notice.push(now);
    };
    new MutationObserver(look).observe(document.body, {childList: true, subtree: true, characterData: true});
    look();
  }
  return window.__notice;)";

constexpr const char* SHOWS_SIGN_IN =
    "return [...document.querySelectorAll('button')].some(b => b.textContent.includes('Sign in with NUVREK'));";

const std::string COVER = "cover: Updating the launcherVersion 0.2.0 is installing. The launcher reopens in a moment.";

std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The launcher installed into a new prefix, and a home of its own.
struct InstalledLauncher {
  TempDir prefix;
  TempDir home;
  fs::path program = prefix.path() / "bin" / "nuvrek-launcher";
  bool installed = run({"cmake", "--install", NUVREK_BINARY_DIR, "--prefix", prefix.path().string()}) == 0;

  ChildEnv env(const std::string& feed_url) const {
    return {{"HOME", home.path().string()},
            {"XDG_CONFIG_HOME", (home.path() / "config").string()},
            {"XDG_DATA_HOME", (home.path() / "data").string()},
            {"XDG_CACHE_HOME", (home.path() / "cache").string()},
            {"NUVREK_CONFIG_PATH", (home.path() / "launcher.json").string()},
            {"NUVREK_RELEASE_FEED", feed_url},
            {"ASAN_OPTIONS", "detect_leaks=0"}};
  }
};

// The pid whose program is `program`, if one runs.
std::optional<pid_t> running(const fs::path& program) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(e.path() / "exe", ec) == program) return static_cast<pid_t>(std::stol(name));
  }
  return std::nullopt;
}

// The pid that owns the launcher's bus name on this session bus.
std::optional<pid_t> name_owner() {
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return std::nullopt;
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetConnectionUnixProcessID", g_variant_new("(s)", "com.nuvrek.launcher"),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  return static_cast<pid_t>(pid);
}

TEST(UpdateWebDriver, InstallLayoutHasTheProgramItsDesktopEntryAndIcons) {
  InstalledLauncher app;
  ASSERT_TRUE(app.installed);
  const fs::path share = app.prefix.path() / "share";
  const std::string entry = read_bytes(share / "applications" / "com.nuvrek.launcher.desktop");
  EXPECT_NE(entry.find("\nExec=" + app.program.string() + "\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=com.nuvrek.launcher\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nName=NUVREK Games\n"), std::string::npos) << entry;
  for (const char* size : {"32x32", "128x128", "256x256"})
    EXPECT_TRUE(fs::is_regular_file(share / "icons/hicolor" / size / "apps/com.nuvrek.launcher.png")) << size;
  EXPECT_EQ(fs::status(app.program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

TEST(UpdateWebDriver, NoteAndCoverShowAndAFailedInstallTakesThemDown) {
  InstalledLauncher app;
  ASSERT_TRUE(app.installed);
  const std::string before = read_bytes(app.program);

  // A signed release that verifies but is no program: it downloads (slowly, so that the note can
  // be seen), then fails to install. Its size keeps the cover up while the install checks the
  // signature again, long enough for the page to draw it between the two events.
  TempDir work;
  const std::string not_a_program(32 << 20, 'x');
  write_bytes(work.path() / "release", not_a_program);
  dev::ReleaseFeed feed;
  feed.offer("0.2.0", "linux-x86_64", not_a_program,
             sign_file(work.path() / "release", dev_secret_key(), {false, "launcher linux-x86_64 0.2.0"}));
  feed.slow_down(std::chrono::milliseconds(15));

  WebDriver driver(app.env(feed.feed_url()), work.path() / "driver.txt");
  ASSERT_TRUE(driver.ready()) << driver.errors();
  LauncherSession page(driver, app.program.string());
  ASSERT_TRUE(page.ok()) << page.failure() << driver.errors();

  const std::string note = "note: Downloading launcher update 0.2.0\u2026";
  ASSERT_TRUE(eventually([&] { return page.script(WATCH_NOTICE).dump().find(note) != std::string::npos; }))
      << page.script(WATCH_NOTICE) << driver.errors();
  // A picture of the note beside the sign-in screen, once that has painted.
  if (eventually([&] { return page.script(SHOWS_SIGN_IN) == true; }, std::chrono::seconds(20))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // its first paint
    EXPECT_TRUE(page.screenshot(fs::path(NUVREK_BINARY_DIR) / "tests" / "update_webdriver_note.png"))
        << "no picture of the window";
  }

  ASSERT_TRUE(eventually([&] { return page.script(WATCH_NOTICE).back() == "none"; }))
      << page.script(WATCH_NOTICE) << driver.errors();
  const nlohmann::json seen = page.script(WATCH_NOTICE);
  std::vector<std::string> after_note;
  bool from_note = false;
  for (const auto& s : seen) {
    from_note = from_note || s == note;
    if (from_note) after_note.push_back(s);
  }
  EXPECT_EQ(after_note, (std::vector<std::string>{note, COVER, "none"})) << seen;
  EXPECT_EQ(page.invoke("launcher_update"), nlohmann::json({{"ok", nullptr}}));
  EXPECT_EQ(page.script("return document.querySelector('.screen').hasAttribute('inert')"), false);
  EXPECT_NE(driver.errors().find("[update] installing 0.2.0 failed: the release is not a program (no ELF header)"),
            std::string::npos)
      << driver.errors();
  EXPECT_EQ(read_bytes(app.program), before);
  EXPECT_EQ(listing(app.program.parent_path()), std::set<std::string>{"nuvrek-launcher"});
}

TEST(UpdateWebDriver, AGoodReleaseReplacesTheRunningLauncherWhichComesUpAgain) {
  InstalledLauncher app;
  ASSERT_TRUE(app.installed);

  // The release: this build's launcher with a few bytes more at its end, so that the new file is
  // told from the old. Once it has been fetched the feed has nothing newer, so the launcher that
  // comes up stays.
  TempDir work;
  const std::string release = read_bytes(LAUNCHER_PROGRAM) + std::string("\0release", 8);
  write_bytes(work.path() / "release", release);
  dev::ReleaseFeed feed;
  feed.offer("0.2.0", "linux-x86_64", release,
             sign_file(work.path() / "release", dev_secret_key(), {false, "launcher linux-x86_64 0.2.0"}));

  WebDriver driver(app.env(feed.feed_url()), work.path() / "driver.txt");
  ASSERT_TRUE(driver.ready()) << driver.errors();
  auto page = std::make_unique<LauncherSession>(driver, app.program.string());
  ASSERT_TRUE(page->ok()) << page->failure() << driver.errors();
  const auto first = running(app.program);
  ASSERT_TRUE(first);

  ASSERT_TRUE(eventually([&] { return feed.hits("/launcher/releases/nuvrek-launcher") > 0; })) << driver.errors();
  feed.answer_feed(204, "");
  ASSERT_TRUE(eventually([&] { return read_bytes(app.program) == release; })) << driver.errors();

  // The same process runs the new program and holds the launcher's bus name again.
  EXPECT_TRUE(eventually([&] { return running(app.program) == first && name_owner() == first; })) << driver.errors();
  EXPECT_EQ(listing(app.program.parent_path()), std::set<std::string>{"nuvrek-launcher"});
  const std::string cmdline = read_bytes("/proc/" + std::to_string(*first) + "/cmdline");
  EXPECT_NE(cmdline.find(std::string("\0--automation", 13)), std::string::npos);
  // It came up through set-up: its update loop asked the feed again.
  EXPECT_TRUE(eventually([&] { return feed.hits(dev::FEED_PATH) >= 2; })) << driver.errors();
  page.reset();
  ::kill(*first, SIGTERM);
}

// Signed in, with the sample game started from the page while a release downloads: the release
// waits ("ready" note) until the game ends, then installs (and fails: it is signed but no program,
// so the build-tree launcher under test is never replaced) and the note goes.
TEST(UpdateWebDriver, AReleaseWaitsForTheRunningGameThenInstalls) {
  TempDir work;
  const fs::path game_dir = sample_game_folder(work.path() / "Quenthara");
  const fs::path hold = work.path() / "hold";

  // Slow enough (about 25 s) for the sign-in and the game's start to come first.
  const std::string not_a_program(8 << 20, 'x');
  write_bytes(work.path() / "release", not_a_program);
  dev::ReleaseFeed feed;
  feed.offer("0.2.0", "linux-x86_64", not_a_program,
             sign_file(work.path() / "release", dev_secret_key(), {false, "launcher linux-x86_64 0.2.0"}));
  feed.slow_down(std::chrono::milliseconds(200));

  SignedInLauncher app({{"NUVREK_RELEASE_FEED", feed.feed_url()},
                        {"NUVREK_GAME_QUENTHARA_DIR", game_dir.string()},
                        {"NUVREK_SAMPLE_GAME_REPORT", (work.path() / "report.json").string()},
                        {"NUVREK_SAMPLE_GAME_CALLS", ""},
                        {"NUVREK_SAMPLE_GAME_HOLD", hold.string()}});
  ASSERT_TRUE(app.ready()) << app.why();
  LauncherSession& page = app.page();
  const auto launcher_errors = [&] { return read_bytes(app.home() / "driver.txt"); };
  page.script(WATCH_NOTICE);
  ASSERT_EQ(page.invoke("launch", {{"game", "quenthara"}}), nlohmann::json({{"ok", nullptr}})) << launcher_errors();
  // The game runs before the download ends.
  ASSERT_EQ(page.invoke("launcher_update"), nlohmann::json({{"ok", {{"phase", "downloading"}, {"version", "0.2.0"}}}}));

  const std::string ready = "note: Launcher update 0.2.0 is ready. It installs when you close your game or checkout.";
  ASSERT_TRUE(eventually([&] { return page.script(WATCH_NOTICE).back() == ready; }, std::chrono::seconds(120)))
      << page.script(WATCH_NOTICE) << launcher_errors();
  EXPECT_TRUE(page.screenshot(fs::path(NUVREK_BINARY_DIR) / "tests" / "update_waiting_note.png"))
      << "no picture of the window";

  // The game ends; at the next poll (within 30 s) the install runs, fails, and the note goes.
  write_bytes(hold, "end");
  ASSERT_TRUE(eventually([&] { return page.script(WATCH_NOTICE).back() == "none"; }, std::chrono::seconds(90)))
      << page.script(WATCH_NOTICE) << launcher_errors();
  const nlohmann::json seen = page.script(WATCH_NOTICE);
  EXPECT_EQ(seen, nlohmann::json({"note: Downloading launcher update 0.2.0\u2026", ready, COVER, "none"})) << seen;
  EXPECT_NE(launcher_errors().find("[update] installing 0.2.0 failed: the release is not a program"), std::string::npos)
      << launcher_errors();
  EXPECT_EQ(page.invoke("launcher_update"), nlohmann::json({{"ok", nullptr}}));
}

}  // namespace
}  // namespace nuvrek::testing

int main(int argc, char** argv) {
  return nuvrek::testing::run_tests_on_private_bus(argc, argv, "NUVREK_TEST_PRIVATE_KEYRING",
                                                   nuvrek::testing::Keyring::OfItsOwn);
}
