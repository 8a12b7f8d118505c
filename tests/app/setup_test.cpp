// The key that verifies game manifests: read from the application context's updater settings,
// handed to Core by set-up, and what the install commands answer without one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "app/app_context.hpp"
#include "app/commands.hpp"
#include "app/core.hpp"
#include "platform/platform.hpp"
#include "support/env_table.hpp"
#include "support/fake_app.hpp"
#include "support/ok.hpp"
#include "support/temp_dir.hpp"

namespace nuvrek {
namespace {

using nlohmann::json;

TEST(ManifestKey, IsTheUpdatersPubkeyTextOrNothing) {
  const struct Case {
    const char* name;
    json plugin_settings;
    std::optional<std::string> key;
  } cases[] = {
      {"the updater's pubkey", {{"updater", {{"pubkey", "S0VZ"}, {"endpoints", json::array()}}}}, "S0VZ"},
      {"no plugin settings", json(), std::nullopt},
      {"no updater settings", json::object(), std::nullopt},
      {"updater settings that are no object", {{"updater", "S0VZ"}}, std::nullopt},
      {"no pubkey", {{"updater", json::object()}}, std::nullopt},
      {"a pubkey that is no text", {{"updater", {{"pubkey", 5}}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppConfig config;
    config.plugin_settings = c.plugin_settings;
    EXPECT_EQ(manifest_key(config), c.key);
  }
}

class Setup : public ::testing::Test {
 protected:
  // Core as set-up builds it for a context whose updater settings are `plugin_settings`.
  std::shared_ptr<Core> set_up(json plugin_settings) {
    AppContext context;
    context.config.identifier = "com.nuvrek.launcher";
    context.config.plugin_settings = std::move(plugin_settings);
    const std::string settings = (dir_.path() / "launcher.json").string();
    auto core = setup(
        make_platform(),
        // A content host where nothing listens: nothing here may reach one.
        testing::env_table({{"NUVREK_CONFIG_PATH", settings}, {"NUVREK_GAMES_CDN", "http://127.0.0.1:9/"}}), context);
    EXPECT_TRUE(core.ok()) << (core.ok() ? "" : core.error());
    return core.ok() ? core.value() : nullptr;
  }

  // Dispatches one call as the shell does and waits for its wire reply.
  static json call(const std::shared_ptr<Core>& core, std::string_view name, json args) {
    auto reply = std::make_shared<std::promise<nlohmann::ordered_json>>();
    auto answered = reply->get_future();
    Responder responder([reply](nlohmann::ordered_json wire) { reply->set_value(std::move(wire)); });
    CommandContext context{core, nullptr, std::make_shared<testing::FakeApp>()};
    EXPECT_TRUE(dispatch_command(context, name, args, responder)) << name;
    return json::parse(answered.get().dump());
  }

  testing::TempDir dir_;
};

TEST_F(Setup, HandsCoreTheContextsManifestKey) {
  auto core = set_up({{"updater", {{"pubkey", "S0VZ"}}}});
  ASSERT_TRUE(core);
  EXPECT_EQ(core->manifest_key, "S0VZ");
  core = set_up(json::object());
  ASSERT_TRUE(core);
  EXPECT_EQ(core->manifest_key, std::nullopt);
}

TEST_F(Setup, WithoutAManifestKeyNoGameIsInstalledOrOffered) {
  auto core = set_up({{"updater", {{"endpoints", json::array()}}}});
  ASSERT_TRUE(core);
  // A data folder of the test's own, so that only the missing key can stop the install.
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const std::optional<std::string> saved = data_home ? std::optional<std::string>(data_home) : std::nullopt;
  ::setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
  const json installed = call(core, "install_game", {{"game", "quenthara"}});
  if (saved) ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(installed, (json{{"error", "This launcher can't verify downloads."}}));
  EXPECT_EQ(call(core, "game_available", {{"game", "quenthara"}}), (json{{"ok", nullptr}}));
  EXPECT_TRUE(core->installing.lock()->empty());
}

}  // namespace
}  // namespace nuvrek
