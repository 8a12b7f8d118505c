// The launcher's own bridge host: what a running game learns of the session store through a
// real bridge, and the store's checkout behind it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/bridge_host.hpp"
#include "app/core.hpp"
#include "common/encoding.hpp"
#include "identity/oidc.hpp"
#include "identity/session.hpp"
#include "launch/bridge_server.hpp"
#include "support/env_table.hpp"
#include "support/fake_app.hpp"
#include "support/ok.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

namespace nuvrek {
namespace {

std::string id_token() {
  const std::string claims = R"({"sub":"pilot-1","exp":1,"name":"Pilot One"})";
  return "h." + base64url_encode(reinterpret_cast<const std::uint8_t*>(claims.data()), claims.size()) + ".s";
}

// The launcher's own host behind a real bridge: what GET /v1/session answers for each state of
// the session store. The provider's address never resolves, so a renewal cannot reach it.
TEST(AppBridgeHostSession, AnswersForEachStateOfTheSession) {
  testing::TempDir dir;
  const std::string issuer = "https://launch-test-" + random_token(6) + ".invalid/realms/nuvrek";
  auto created = Core::create(dir.path() / "launcher.json", testing::env_table({{"NUVREK_ISSUER", issuer}}));
  ASSERT_OK(created);
  auto core = std::move(created).value();
  auto app = std::make_shared<testing::FakeApp>();
  auto bridge = start_bridge("quenthara", std::make_shared<AppBridgeHost>(app, core));
  ASSERT_OK(bridge);
  const auto port = static_cast<std::uint16_t>(std::stoi(bridge->address().substr(10)));
  const std::string request =
      "GET /v1/session HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + bridge->secret() + "\r\n\r\n";

  struct Case {
    const char* name;
    std::function<void()> arrange;
    int status;
    std::string body;
  } cases[] = {
      {"signed out", [] {}, 409, R"({"error":"signed_out"})"},
      {"signed in",
       [&] {
         ASSERT_OK(core->session->adopt_locked({"access-1", id_token(), std::nullopt, 3600, std::nullopt}));
       },
       200, R"({"id_token":")" + id_token() + R"(","subject":"pilot-1","display_name":"Pilot One"})"},
      // Renewal due (less than 61 s left) and no refresh token stored: signed out.
      {"renewal without a token",
       [&] {
         ASSERT_OK(core->session->adopt_locked({"access-2", id_token(), std::nullopt, 30, std::nullopt}));
       },
       409, R"({"error":"signed_out"})"},
      // Renewal due and the provider unreachable: the game learns only that it is unavailable.
      {"provider unreachable",
       [&] {
         ASSERT_OK(core->session->adopt_locked({"access-3", id_token(), "refresh-3", 30, std::nullopt}));
       },
       502, R"({"error":"identity_unavailable"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const auto reply = testing::send_raw(port, request);
    EXPECT_EQ(reply.status, c.status) << reply.raw;
    EXPECT_EQ(reply.body, c.body);
  }
  (void)core->session->secrets().remove(REFRESH_TOKEN_ACCOUNT);
}

// A game's checkout: every failure is Unavailable for the game, and once Core is gone nothing is
// asked of anyone. The pay service is a local port where nothing listens.
TEST(AppBridgeHostCheckout, EveryFailureIsUnavailable) {
  testing::TempDir dir;
  auto created =
      Core::create(dir.path() / "launcher.json", testing::env_table({{"NUVREK_PAY_URL", "http://127.0.0.1:9"}}));
  ASSERT_OK(created);
  std::shared_ptr<Core> core = std::move(created).value();
  AppBridgeHost host(std::make_shared<testing::FakeApp>(), core);

  struct Case {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"signed out", [] {}},
      {"signed in, the pay service unreachable",
       [&] {
         ASSERT_OK(core->session->adopt_locked({"access-1", id_token(), std::nullopt, 3600, std::nullopt}));
       }},
      {"the launcher shutting down", [&] { core.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    ::testing::internal::CaptureStderr();
    auto opened = host.checkout("quenthara", "quenthara.marks_500");
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, HostError::Kind::Unavailable);
  }
}

}  // namespace
}  // namespace nuvrek
