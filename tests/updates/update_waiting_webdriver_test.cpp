// The self-update waiting for a running game on the real launcher, driven through WebKitWebDriver:
// signed in, the sample game started from the page, a release downloaded meanwhile; the page
// shows the "ready" note until the game ends, then the install runs (and fails: the release is
// signed but no program, so the launcher under test is never replaced) and the note goes.
//
// The program re-runs itself on a D-Bus session of its own with a keyring of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "release_feed.hpp"
#include "support/private_bus.hpp"
#include "support/signed_in_launcher.hpp"
#include "support/signing_tool.hpp"
#include "support/temp_dir.hpp"

namespace nuvrek::testing {
namespace {

namespace fs = std::filesystem;

// The update notice's states as the page showed them, each once when it changed.
constexpr const char* WATCH_NOTICE = R"(
  if (!window.__notice) {
    window.__notice = [];
    const look = () => {
      const note = document.querySelector('.update-note');
      const cover = document.querySelector('.update-cover');
      const now = cover ? 'cover' : note ? 'note: ' + note.textContent : 'none';
      if (window.__notice[window.__notice.length - 1] !== now) window.__notice.push(now);
    };
    new MutationObserver(look).observe(document.body, {childList: true, subtree: true, characterData: true});
    look();
  }
  return window.__notice;)";

TEST(UpdateWaitingWebDriver, AReleaseWaitsForTheRunningGameThenInstalls) {
  TempDir work;
  const fs::path game_dir = work.path() / "Quenthara";
  fs::create_directories(game_dir);
  fs::copy_file(fs::path(NUVREK_BINARY_DIR) / "dev/game/nuvrek_sample_game", game_dir / "Quenthara.x86_64");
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
  const auto launcher_errors = [&] { return read_text_file(app.home() / "driver.txt"); };
  page.script(WATCH_NOTICE);
  ASSERT_EQ(page.invoke("launch", {{"game", "quenthara"}}), nlohmann::json({{"ok", nullptr}})) << launcher_errors();
  // The game runs before the download ends.
  ASSERT_EQ(page.invoke("launcher_update"), nlohmann::json({{"ok", {{"phase", "downloading"}, {"version", "0.2.0"}}}}));

  const std::string ready = "note: Launcher update 0.2.0 is ready. It installs when you close your game or checkout.";
  ASSERT_TRUE(eventually([&] { return page.script(WATCH_NOTICE).back() == ready; }, std::chrono::seconds(120)))
      << page.script(WATCH_NOTICE) << launcher_errors();
  page.screenshot(fs::path(NUVREK_BINARY_DIR) / "tests" / "update_waiting_note.png");

  // The game ends; at the next poll (within 30 s) the install runs, fails, and the note goes.
  write_bytes(hold, "end");
  ASSERT_TRUE(eventually([&] { return page.script(WATCH_NOTICE).back() == "none"; }, std::chrono::seconds(90)))
      << page.script(WATCH_NOTICE) << launcher_errors();
  const nlohmann::json seen = page.script(WATCH_NOTICE);
  EXPECT_EQ(seen, nlohmann::json({"note: Downloading launcher update 0.2.0\u2026", ready, "cover", "none"}))
      << seen;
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
