// The self-update loop's host over the running launcher: when the launcher is busy, and the
// page's update status with its events.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/app_update.hpp"
#include "support/env_table.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

namespace nuvrek {
namespace {

// Any one cause is enough. For windows the prefix "checkout-" decides: "checkout-" with nothing
// after it counts, "checkout" without the hyphen does not.
TEST(AppUpdate, BusyWhileAGameRunsAnInstallIsOnOrACheckoutWindowIsOpen) {
  struct Case {
    const char* name;
    bool game;
    bool install;
    std::vector<std::string> windows;
    bool busy;
  };
  const std::vector<Case> cases = {
      {"only the main window", false, false, {"main"}, false},
      {"a checkout window", false, false, {"main", "checkout-cs_test_1"}, true},
      {"a checkout window of an empty session id", false, false, {"main", "checkout-"}, true},
      {"a window labelled checkout", false, false, {"main", "checkout"}, false},
      {"a running game", true, false, {"main"}, true},
      {"an install in progress", false, true, {"main"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Guarded<RunningGames> running;
    Guarded<InstallingGames> installing;
    // An entry in the table is what makes a game count as running, so a handle with an empty
    // callback and made-up values will do. The guard that lock() returns ends with the statement,
    // so it is released before launcher_busy runs.
    if (c.game) running.lock()->emplace("quenthara", BridgeHandle([] {}, "secret", "127.0.0.1:1"));
    if (c.install) installing.lock()->insert("quenthara");
    EXPECT_EQ(launcher_busy(running, installing, [&] { return c.windows; }), c.busy);
  }
}

// The host over a real Core and a shell stand-in: busy from Core's tables and the shell's windows,
// and the page's status with its events.
TEST(AppUpdate, AppUpdateHostReadsCoreAndTheWindowsAndKeepsThePagesStatus) {
  class Shell final : public testing::FakeApp {
   public:
    std::vector<std::string> labels{"main"};
    std::vector<std::string> events;
    std::vector<std::string> window_labels() const override { return labels; }
    // Recorded as one line of name and payload, so the order and the exact JSON can be compared at
    // the end.
    void emit(std::string_view event, nlohmann::ordered_json payload) override {
      events.push_back(std::string(event) + " " + payload.dump());
    }
  };
  testing::TempDir dir;
  auto core = Core::create(dir.path() / "launcher.json", testing::env_table({}));
  ASSERT_TRUE(core.ok()) << core.error();
  auto shell = std::make_shared<Shell>();
  auto state = std::make_shared<UpdateState>();
  // The default SelfUpdate has no program and no SelfReplace; that is enough because this test
  // neither checks for, downloads nor installs a release.
  AppUpdateHost host(shell, core.value(), state, std::make_shared<SelfUpdate>(), nullptr);

  EXPECT_FALSE(host.busy());
  // From here one cause is set at a time and removed before the next, so each true answer has a
  // single reason; the last false shows that busy() follows the present state and does not stick.
  shell->labels = {"main", "checkout-cs_1"};
  EXPECT_TRUE(host.busy());
  shell->labels = {"main"};
  core.value()->installing.lock()->insert("quenthara");
  EXPECT_TRUE(host.busy());
  core.value()->installing.lock()->clear();
  core.value()->running.lock()->emplace("quenthara", BridgeHandle([] {}, "secret", "127.0.0.1:1"));
  EXPECT_TRUE(host.busy());
  core.value()->running.lock()->clear();
  EXPECT_FALSE(host.busy());

  host.announce({UpdatePhase::Phase::Downloading, "0.2.0"});
  host.announce({UpdatePhase::Phase::Waiting, "0.2.0"});
  // The second announcement replaced the first: the state keeps one phase, while the events below
  // keep both.
  EXPECT_EQ(launcher_update(*state).dump(), R"({"phase":"waiting","version":"0.2.0"})");
  host.clear();
  EXPECT_EQ(launcher_update(*state).dump(), "null");
  EXPECT_EQ(shell->events, (std::vector<std::string>{R"(launcher-update {"phase":"downloading","version":"0.2.0"})",
                                                     R"(launcher-update {"phase":"waiting","version":"0.2.0"})",
                                                     "launcher-update null"}));
}

}  // namespace
}  // namespace nuvrek
