// The Play view on the real launcher, driven through WebKitWebDriver: signed in through the local
// provider, the player presses Install, the bar moves while the development content host sends
// the sample build, and the row ends on Play with the sample build's line; and the row says what
// the folder holds (an install that did not finish, a running game, a game gone from its folder).
//
// The program re-runs itself on a D-Bus session of its own with a keyring of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "content_host.hpp"
#include "support/private_bus.hpp"
#include "support/signed_in_launcher.hpp"
#include "support/signing_tool.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nuvrek::testing::eventually;
using namespace std::chrono_literals;

constexpr const char* SHOWS_INSTALL = "return document.querySelector('.install-choice .btn.primary') !== null;";
// The bar's percentage, "play" once the row shows Play, or null.
constexpr const char* ROW_STATE =
    "const bar = document.querySelector('[role=progressbar]');"
    "if (bar) return Number(bar.getAttribute('aria-valuenow'));"
    "const play = [...document.querySelectorAll('.play-row button')].find(b => b.textContent === 'Play');"
    "return play ? 'play' : null;";
constexpr const char* BUILD_LINE = "const l = document.querySelector('.build-line'); return l ? l.textContent : null;";

fs::path shot(const std::string& name) {
  return fs::path(NUVREK_BINARY_DIR) / "tests" / ("install_webdriver_" + name + ".png");
}

// The sample build 1.0.0 (build 100) signed with the development key into `host_root`: the
// program the sample build carries as the game, and `data_size` bytes of data, in 1 MiB chunks.
bool make_sample_build(const fs::path& source, const fs::path& host_root, std::size_t data_size) {
  const std::string game_program = nuvrek::testing::read_bytes(NUVREK_BINARY_DIR "/dev/sample-game-executable");
  fs::create_directories(source / "data");
  fs::copy_file(game_program.substr(0, game_program.find('\n')), source / "Quenthara.x86_64");
  nuvrek::testing::write_bytes(source / "data" / "sample.pak", std::string(data_size, 'q'));
  return nuvrek::testing::run({NUVREK_BINARY_DIR "/dev/make_build/make_build", "--source", source.string(), "--out",
                               host_root.string(), "--key", nuvrek::testing::dev_secret_key().string(), "--version",
                               "1.0.0", "--build", "100", "--chunk-size", "1048576"}) == 0;
}

TEST(InstallWebDriver, InstallMovesTheBarAndEndsOnPlay) {
  // The sample build: the program the sample build carries as the game, and 12 MiB of data,
  // sent at 6 MiB a second.
  const nuvrek::testing::TempDir tmp;
  const fs::path source = tmp.path() / "sample", host_root = tmp.path() / "host";
  ASSERT_TRUE(make_sample_build(source, host_root, 12u << 20));
  nuvrek::dev::ContentHost host(host_root);
  host.set_rate(6u << 20);

  // The installed game, once started, reports to a file and waits for the hold file.
  const fs::path report = tmp.path() / "game-report.json", hold = tmp.path() / "game-hold";
  nuvrek::testing::SignedInLauncher app({{"NUVREK_GAMES_CDN", host.base_url()},
                                         {"NUVREK_SAMPLE_GAME_REPORT", report.string()},
                                         {"NUVREK_SAMPLE_GAME_HOLD", hold.string()}});
  ASSERT_TRUE(app.ready()) << app.why();
  auto& launcher = app.page();
  ASSERT_TRUE(eventually([&] { return launcher.script(SHOWS_INSTALL) == true; })) << launcher.page_text();
  EXPECT_TRUE(launcher.screenshot(shot("not_installed"))) << "no picture of the window";

  ASSERT_TRUE(launcher.click_button("Install"));
  std::set<int> seen;
  bool pictured = false;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  nlohmann::json state;
  while (std::chrono::steady_clock::now() < deadline) {
    state = launcher.script(ROW_STATE);
    if (state == "play") break;
    if (state.is_number_integer()) {
      seen.insert(state.get<int>());
      if (!pictured && state.get<int>() > 0 && state.get<int>() < 100)
        pictured = launcher.screenshot(shot("installing"));
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(state, "play") << launcher.page_text();
  // The bar moved: at least two values between its ends were shown.
  EXPECT_GE(std::count_if(seen.begin(), seen.end(), [](int v) { return v > 0 && v < 100; }), 2);
  EXPECT_TRUE(eventually([&] {
    return launcher.script(BUILD_LINE) ==
           "Installed: 1.0.0 (build 100) \u00b7 Live channel: 1.0.0 (build 100) \u00b7 up to date";
  })) << launcher.script(BUILD_LINE);
  EXPECT_TRUE(launcher.screenshot(shot("installed"))) << "no picture of the window";

  const fs::path folder = app.home() / "data" / "NUVREK" / "Games" / "Quenthara";
  EXPECT_EQ(nuvrek::testing::read_bytes(folder / "Quenthara.x86_64"),
            nuvrek::testing::read_bytes(source / "Quenthara.x86_64"));
  EXPECT_NE(nuvrek::testing::read_bytes(app.home() / "launcher.json").find(nlohmann::json(folder.string()).dump()),
            std::string::npos);
  // The library call answers as the page reads it.
  const auto library = launcher.invoke("library");
  EXPECT_EQ(library["ok"][0]["installed"], true) << library.dump();

  // Play starts what was installed: Running while it runs, Play again once it has ended.
  constexpr const char* RUNNING =
      "return [...document.querySelectorAll('.play-row button')].some(b => b.textContent === 'Running' && b.disabled);";
  // (The tab of the same name comes first in the page.)
  ASSERT_EQ(launcher.script("const b = document.querySelector('.play-row .btn.primary.play');"
                            "if (!b || b.textContent !== 'Play') return false; b.click(); return true;"),
            true);
  ASSERT_TRUE(eventually([&] { return launcher.script(RUNNING) == true; })) << launcher.page_text();
  EXPECT_TRUE(eventually([&] { return fs::exists(report); }));
  EXPECT_TRUE(launcher.screenshot(shot("running"))) << "no picture of the window";
  nuvrek::testing::write_bytes(hold, "");
  EXPECT_TRUE(eventually([&] { return launcher.script(ROW_STATE) == "play"; })) << launcher.page_text();
  const auto game_report = nlohmann::json::parse(nuvrek::testing::read_bytes(report), nullptr, false);
  EXPECT_EQ(game_report.value("cwd", ""), folder.string()) << game_report.dump();
}

// The row's buttons, each "(disabled)" when it is.
constexpr const char* ROW_BUTTONS =
    "const row = [...document.querySelectorAll('.play-row button')];"
    "return row.map(b => b.textContent + (b.disabled ? ' (disabled)' : ''));";
// Clicks the row's main button when it reads `text` (the tab named Play comes first in the page).
std::string click_primary(const std::string& text) {
  return "const b = document.querySelector('.play-row .btn.primary.play');"
         "if (!b || b.disabled || b.textContent !== " +
         nlohmann::json(text).dump() + ") return false; b.click(); return true;";
}
constexpr const char* ALERT = "const a = document.querySelector('[role=alert]'); return a ? a.textContent : null;";

TEST(LibraryWebDriver, TheRowSaysWhatTheFolderHolds) {
  const nuvrek::testing::TempDir tmp;
  const fs::path source = tmp.path() / "sample", host_root = tmp.path() / "host";
  ASSERT_TRUE(make_sample_build(source, host_root, 1u << 20));
  nuvrek::dev::ContentHost host(host_root);
  // What an install that ended after the executable leaves: the executable alone, no install-state
  // file.
  const fs::path folder = tmp.path() / "games" / "Quenthara";
  fs::create_directories(folder / "data");
  fs::copy_file(source / "Quenthara.x86_64", folder / "Quenthara.x86_64");
  const fs::path report = tmp.path() / "game-report.json", hold = tmp.path() / "game-hold";
  nuvrek::testing::SignedInLauncher app({{"NUVREK_GAMES_CDN", host.base_url()},
                                         {"NUVREK_GAME_QUENTHARA_DIR", folder.string()},
                                         {"NUVREK_SAMPLE_GAME_REPORT", report.string()},
                                         {"NUVREK_SAMPLE_GAME_HOLD", hold.string()}});
  ASSERT_TRUE(app.ready()) << app.why();
  auto& launcher = app.page();

  // The unfinished install offers Update, not Play, and the launcher does not start it.
  const nlohmann::json unfinished_row = {"Update", "Change folder"};
  ASSERT_TRUE(eventually([&] { return launcher.script(ROW_BUTTONS) == unfinished_row; }))
      << launcher.script(ROW_BUTTONS).dump();
  EXPECT_EQ(launcher.invoke("launch", {{"game", "quenthara"}}),
            nlohmann::json({{"error", "Quenthara isn't fully installed. Press Update to finish installing it."}}));
  EXPECT_FALSE(fs::exists(report));
  ASSERT_EQ(launcher.script(click_primary("Update")), true);
  ASSERT_TRUE(eventually([&] { return launcher.script(ROW_STATE) == "play"; }, 60s)) << launcher.page_text();
  EXPECT_TRUE(eventually([&] {
    return launcher.script(BUILD_LINE) ==
           "Installed: 1.0.0 (build 100) \u00b7 Live channel: 1.0.0 (build 100) \u00b7 up to date";
  })) << launcher.script(BUILD_LINE);

  // While the game runs its folder stays: Change folder is disabled, and the command refuses.
  ASSERT_EQ(launcher.script(click_primary("Play")), true);
  const nlohmann::json running_row = {"Running (disabled)", "Change folder (disabled)"};
  ASSERT_TRUE(eventually([&] { return launcher.script(ROW_BUTTONS) == running_row; }))
      << launcher.script(ROW_BUTTONS).dump();
  EXPECT_EQ(launcher.invoke("set_install_dir", {{"game", "quenthara"}, {"dir", tmp.path().string()}}),
            nlohmann::json({{"error", "Close Quenthara before changing its folder."}}));
  EXPECT_EQ(launcher.invoke("library")["ok"][0]["install_dir"], folder.string());
  nuvrek::testing::write_bytes(hold, "");
  ASSERT_TRUE(eventually([&] { return launcher.script(ROW_STATE) == "play"; })) << launcher.page_text();

  // The game gone from its folder: Play fails, and the row shows Install at once.
  fs::remove(folder / "Quenthara.x86_64");
  ASSERT_EQ(launcher.script(click_primary("Play")), true);
  EXPECT_TRUE(eventually([&] { return launcher.script(SHOWS_INSTALL) == true; })) << launcher.page_text();
  EXPECT_EQ(launcher.script(ALERT),
            "Quenthara is not where it was installed: " + (folder / "Quenthara.x86_64").string());
  EXPECT_EQ(launcher.script(BUILD_LINE), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  return nuvrek::testing::run_tests_on_private_bus(argc, argv, "NUVREK_TEST_PRIVATE_KEYRING",
                                                   nuvrek::testing::Keyring::OfItsOwn);
}
