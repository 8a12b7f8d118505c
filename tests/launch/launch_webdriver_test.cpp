// The game's launch on the real launcher, driven through WebKitWebDriver and signed in through the
// local provider, with the sample game in the game's folder:
//  - the player presses Play; the row shows Running while the sample game reads the player's
//    session through the bridge, and Play again once the game has ended;
//  - the running game asks for a checkout through the bridge, and the launcher opens the local
//    pay service's checkout page in its checkout window;
//  - with the main window closed while a checkout window is open, the launcher keeps running, and
//    the game's next checkout opens a window that stays.
//
// The program re-runs itself on a D-Bus session of its own with a keyring of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/pay_peer.hpp"
#include "support/private_bus.hpp"
#include "support/sample_game.hpp"
#include "support/signed_in_launcher.hpp"
#include "support/temp_dir.hpp"
#include "support/x_desktop.hpp"

namespace {

namespace fs = std::filesystem;
using nuvrek::testing::eventually;
using namespace std::chrono_literals;

// "Play", "Running" (disabled), or null: the row's one primary button.
constexpr const char* PLAY_BUTTON =
    "const b = document.querySelector('.play-row .btn.primary.play');"
    "return b ? {text: b.textContent, disabled: b.disabled} : null;";

const std::string CHECKOUT_TITLE = "Checkout \u00b7 NUVREK Games";

nlohmann::json read_report(const fs::path& report) {
  if (!eventually([&] { return fs::exists(report); }, std::chrono::seconds(60))) return nullptr;
  std::ifstream in(report);
  return nlohmann::json::parse(in, nullptr, false);
}

// A folder holding the sample game as the game's executable.
fs::path game_folder(const fs::path& under) { return nuvrek::testing::sample_game_folder(under / "Quenthara"); }

fs::path shot(const std::string& name) {
  return fs::path(NUVREK_BINARY_DIR) / "tests" / ("launch_webdriver_" + name + ".png");
}

TEST(LaunchWebDriver, PlayRunsTheSampleGameWhichReadsTheSessionAndTheRowFollowsIt) {
  const nuvrek::testing::TempDir tmp;
  const fs::path folder = game_folder(tmp.path()), report = tmp.path() / "report.json", quit = tmp.path() / "quit";

  // The game inherits the launcher's environment, and with it the sample game's test switches.
  nuvrek::testing::SignedInLauncher app({{"NUVREK_GAME_QUENTHARA_DIR", folder.string()},
                                         {"NUVREK_SAMPLE_GAME_REPORT", report.string()},
                                         {"NUVREK_SAMPLE_GAME_HOLD", quit.string()}});
  ASSERT_TRUE(app.ready()) << app.why();
  auto& launcher = app.page();
  const nlohmann::json play = {{"text", "Play"}, {"disabled", false}};
  ASSERT_TRUE(eventually([&] { return launcher.script(PLAY_BUTTON) == play; })) << launcher.page_text();
  launcher.screenshot(shot("ready"));

  // The row's own button (the tab above it is called Play too), clicked from a script.
  ASSERT_EQ(launcher.script("document.querySelector('.play-row .btn.primary.play').click(); return true;"), true);
  const nlohmann::json running = {{"text", "Running"}, {"disabled", true}};
  ASSERT_TRUE(eventually([&] { return launcher.script(PLAY_BUTTON) == running; })) << launcher.page_text();
  launcher.screenshot(shot("running"));

  // The game reached the bridge with the secret it was given and read the signed-in player.
  const auto r = read_report(report);
  ASSERT_TRUE(r.is_object()) << "the sample game wrote no report";
  EXPECT_EQ(fs::path(r["cwd"].get<std::string>()), folder);
  ASSERT_EQ(r["calls"].size(), 1u) << r.dump();
  EXPECT_EQ(r["calls"][0]["status"], 200) << r["calls"][0].dump();
  const auto identity = nlohmann::json::parse(r["calls"][0]["body"].get<std::string>(), nullptr, false);
  EXPECT_EQ(identity["display_name"], "Ada Pilot");
  EXPECT_FALSE(identity["id_token"].get<std::string>().empty());

  // The game ends; the row goes back to Play.
  std::ofstream(quit).put('\n');
  EXPECT_TRUE(eventually([&] { return launcher.script(PLAY_BUTTON) == play; }, 60s)) << launcher.page_text();
  launcher.screenshot(shot("ended"));
}

// The signed-in launcher with the local pay service and the sample game, which asks for a
// checkout of marks_500 through the bridge as it starts.
struct GameWithCheckout {
  nuvrek::testing::TempDir tmp;
  fs::path folder = game_folder(tmp.path()), report = tmp.path() / "report.json", quit = tmp.path() / "quit";
  std::string startup_id = "nuvrek-launch-test-" + std::to_string(::getpid());
  std::unique_ptr<nuvrek::testing::PayPeer> pay;
  nuvrek::testing::SignedInLauncher app{[this](const nuvrek::testing::IdpPeer& idp) {
    pay = std::make_unique<nuvrek::testing::PayPeer>(idp.issuer());
    return nuvrek::testing::ChildEnv{{"NUVREK_PAY_URL", pay->base()},
                                     {"DESKTOP_STARTUP_ID", startup_id},
                                     {"NUVREK_GAME_QUENTHARA_DIR", folder.string()},
                                     {"NUVREK_SAMPLE_GAME_REPORT", report.string()},
                                     {"NUVREK_SAMPLE_GAME_CALLS", "checkout:quenthara.marks_500"},
                                     {"NUVREK_SAMPLE_GAME_HOLD", quit.string()}};
  }};
  ~GameWithCheckout() { std::ofstream(quit).put('\n'); }

  // Starts the game and gives its report, its bridge secret kept from the launcher's output.
  nlohmann::json play() {
    EXPECT_EQ(app.page().invoke("launch", {{"game", "quenthara"}}), nlohmann::json({{"ok", nullptr}}));
    auto r = read_report(report);
    // The launch's bridge secret must not reach the launcher's output either (checked when `app` goes).
    const auto& secret = r.is_object() ? r["environment"]["NUVREK_LAUNCHER_SECRET"] : nlohmann::json();
    if (secret.is_string() && !secret.get<std::string>().empty())
      app.add_secret("bridge_secret", secret.get<std::string>());
    return r;
  }
};

TEST(LaunchWebDriver, ARunningGamesCheckoutOpensThePayServicesPageInTheCheckoutWindow) {
  GameWithCheckout game;
  auto& app = game.app;
  auto& pay = game.pay;
  const std::string& startup_id = game.startup_id;
  ASSERT_TRUE(app.ready()) << app.why();
  const auto r = game.play();
  ASSERT_TRUE(r.is_object()) << "the sample game wrote no report";
  const auto& secret = r["environment"]["NUVREK_LAUNCHER_SECRET"];
  ASSERT_TRUE(secret.is_string() && !secret.get<std::string>().empty()) << r["environment"].dump();
  ASSERT_EQ(r["calls"].size(), 1u) << r.dump();
  EXPECT_EQ(r["calls"][0]["status"], 202) << r["calls"][0].dump();
  EXPECT_EQ(r["calls"][0]["body"], R"({"status":"opened"})");
  // The launcher asked the pay service for a checkout of the game's product, and its window shows
  // the service's page.
  bool asked = false;
  for (const auto& request : pay->log())
    asked = asked || (request.method == "POST" && request.target == "/v1/checkout" &&
                      request.body.find("quenthara.marks_500") != std::string::npos);
  EXPECT_TRUE(asked);
  nuvrek::testing::XDesktop x;
  ASSERT_TRUE(x.ok());
  EXPECT_TRUE(x.wait_for_window(startup_id, CHECKOUT_TITLE)) << "no checkout window";
  std::this_thread::sleep_for(1s);  // let it draw before the picture
  std::system(("import -window root '" + shot("checkout").string() + "' 2>/dev/null").c_str());
}

TEST(LaunchWebDriver, AGamesCheckoutAfterTheMainWindowClosedOpensAWindowThatStays) {
  GameWithCheckout game;
  ASSERT_TRUE(game.app.ready()) << game.app.why();
  const auto r = game.play();
  ASSERT_TRUE(r.is_object()) << "the sample game wrote no report";
  ASSERT_EQ(r["calls"][0]["status"], 202) << r.dump();
  nuvrek::testing::XDesktop x;
  ASSERT_TRUE(x.ok());
  ASSERT_TRUE(x.wait_for_window(game.startup_id, CHECKOUT_TITLE)) << "no checkout window";

  // The bridge as the game reaches it; it answers only while the launcher runs.
  httplib::Client bridge(r["environment"]["NUVREK_LAUNCHER_IPC"].get<std::string>());
  bridge.set_read_timeout(120);
  const httplib::Headers auth{
      {"Authorization", "Bearer " + r["environment"]["NUVREK_LAUNCHER_SECRET"].get<std::string>()}};
  auto launcher_runs = [&] {
    auto session = bridge.Get("/v1/session", auth);
    return session && session->status == 200;
  };

  // The player closes the main window; the checkout window keeps the launcher running.
  auto main = x.window_of(game.startup_id);
  ASSERT_TRUE(main);
  x.close(*main);
  ASSERT_TRUE(eventually([&] { return !x.window_of(game.startup_id); }, 30s)) << "the main window stayed";
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(launcher_runs()) << "the launcher ended with its main window";
  auto first = x.window_of(game.startup_id, CHECKOUT_TITLE);
  ASSERT_TRUE(first && x.viewable(*first)) << "the checkout window went with the main window";

  // The game's next checkout replaces it with a window that stays, and the launcher runs on.
  auto asked = bridge.Post("/v1/checkout", auth, R"({"product_id": "quenthara.marks_1100"})", "application/json");
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->status, 202) << asked->body;
  EXPECT_EQ(asked->body, R"({"status":"opened"})");
  std::this_thread::sleep_for(2s);
  auto second = x.window_of(game.startup_id, CHECKOUT_TITLE);
  EXPECT_TRUE(second && x.viewable(*second)) << "no checkout window after the main window closed";
  EXPECT_TRUE(launcher_runs()) << "the launcher ended with the new checkout window";
  std::system(("import -window root '" + shot("checkout_without_main").string() + "' 2>/dev/null").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  return nuvrek::testing::run_tests_on_private_bus(argc, argv, "NUVREK_TEST_PRIVATE_KEYRING",
                                                   nuvrek::testing::Keyring::OfItsOwn);
}
