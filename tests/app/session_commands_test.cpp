// The three session commands as the page reaches them: through dispatch_command, on a Core
// built from settings whose issuer is the local provider, with the keyring entry that Core
// names after the issuer's host. Run under scripts/session.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <future>

#include "app/commands.hpp"
#include "app/core.hpp"
#include "identity/session.hpp"
#include "platform/linux/secret_store.hpp"
#include "support/desktop_open.hpp"
#include "support/env_table.hpp"
#include "support/fake_app.hpp"
#include "support/idp_peer.hpp"
#include "support/ok.hpp"

namespace nuvrek {
namespace {

class BrowserApp final : public testing::FakeApp {
 public:
  Status<> open_url(const std::string& url) override { return testing::open_with_desktop(url); }
};

// Dispatches one call and waits for its wire reply.
nlohmann::ordered_json call(const CommandContext& context, std::string_view name) {
  auto reply = std::make_shared<std::promise<nlohmann::ordered_json>>();
  auto answered = reply->get_future();
  Responder responder([reply](nlohmann::ordered_json wire) { reply->set_value(std::move(wire)); });
  EXPECT_TRUE(dispatch_command(context, name, nlohmann::json::object(), responder)) << name;
  if (answered.wait_for(std::chrono::seconds(90)) != std::future_status::ready) return "no answer";
  return answered.get();
}

TEST(SessionCommands, SignInRestoreAtNextStartSignOut) {
  const testing::TestBrowserHome browser;
  const auto& home = browser.path();
  setenv("NUVREK_TEST_BROWSER_ACTION", "login", 1);
  testing::IdpPeer peer(testing::random_loopback_host());
  const std::string settings = (home / "launcher.json").string();
  const EnvLookup env = testing::env_table({{"NUVREK_ISSUER", peer.issuer()}, {"NUVREK_CLIENT_ID", peer.client_id()}});
  OsSecretStore entry(credential_service_name(peer.issuer()));
  ASSERT_EQ(entry.service(), "NUVREK Games launcher (" + peer.issuer().substr(7, peer.issuer().find(':', 7) - 7) + ")");

  auto core = Core::create(settings, env);
  ASSERT_OK(core);
  CommandContext context{core.value(), nullptr, std::make_shared<BrowserApp>()};
  const nlohmann::ordered_json pilot = nlohmann::ordered_json::parse(
      R"({"subject":"f3b1c2d4-5e6f-4a7b-8c9d-0e1f2a3b4c5d","display_name":"Ada Pilot","email":"pilot@nuvrek.test"})");

  // The sign-in card names the configured provider's site.
  EXPECT_EQ(call(context, "issuer"), nlohmann::ordered_json({{"ok", peer.issuer()}}));
  EXPECT_EQ(call(context, "restore_session").dump(), R"({"ok":null})");
  EXPECT_EQ(call(context, "sign_in"), nlohmann::ordered_json({{"ok", pilot}}));
  EXPECT_TRUE(entry.get(REFRESH_TOKEN_ACCOUNT).value());

  // The next start of the launcher.
  auto next = Core::create(settings, env);
  ASSERT_OK(next);
  context.core = next.value();
  EXPECT_EQ(call(context, "restore_session"), nlohmann::ordered_json({{"ok", pilot}}));
  EXPECT_EQ(call(context, "sign_out").dump(), R"({"ok":null})");
  EXPECT_FALSE(entry.get(REFRESH_TOKEN_ACCOUNT).value());
  EXPECT_EQ(call(context, "restore_session").dump(), R"({"ok":null})");
}

}  // namespace
}  // namespace nuvrek
