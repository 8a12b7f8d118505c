#pragma once
// A test suite's Core on the local identity provider and the local pay service, with the page's
// commands dispatched as the shell dispatches them:
//
//   class MyStoreTest : public testing::StorePeersTest {
//     void SetUp() override { make_core(std::make_shared<MyApp>()); }
//   };
//   TEST_F(MyStoreTest, X) { sign_in(); EXPECT_EQ(call("shop", {{"game", "quenthara"}}), ...); }
//
// The provider, the stand-in and the throw-away XDG folders (with the test browser, which signs
// in as the test account) live as long as the suite. Run under scripts/session.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include "app/commands.hpp"
#include "app/core.hpp"
#include "support/env_table.hpp"
#include "support/idp_peer.hpp"
#include "support/ok.hpp"
#include "support/pay_peer.hpp"

namespace nuvrek::testing {

class StorePeersTest : public ::testing::Test {
 protected:
  using ojson = nlohmann::ordered_json;

  static void SetUpTestSuite() {
    browser_ = std::make_unique<TestBrowserHome>();
    setenv("NUVREK_TEST_BROWSER_ACTION", "login", 1);
    idp_ = std::make_unique<IdpPeer>(random_loopback_host());
    pay_ = std::make_unique<PayPeer>(idp_->issuer());
  }
  static void TearDownTestSuite() {
    pay_.reset();
    idp_.reset();
    browser_.reset();
  }
  void TearDown() override { call("sign_out"); }

  // A fresh Core whose pay_url is the stand-in's base followed by `trailing`, the commands' app
  // handle `app`; the stand-in's faults and log are cleared.
  void make_core(std::shared_ptr<AppHandle> app, const std::string& trailing = "/") {
    auto core =
        Core::create(browser_->path() / "launcher.json", env_table({{"NUVREK_ISSUER", idp_->issuer()},
                                                                    {"NUVREK_CLIENT_ID", idp_->client_id()},
                                                                    {"NUVREK_PAY_URL", pay_->base() + trailing}}));
    ASSERT_OK(core);
    context_ = {core.value(), nullptr, std::move(app)};
    pay_->set_faults(nlohmann::json::array());
    pay_->clear_log();
  }

  // Dispatches one call and waits for its wire reply.
  ojson call(std::string_view name, nlohmann::json args = nlohmann::json::object()) {
    auto reply = std::make_shared<std::promise<ojson>>();
    auto answered = reply->get_future();
    Responder responder([reply](ojson wire) { reply->set_value(std::move(wire)); });
    EXPECT_TRUE(dispatch_command(context_, name, args, responder)) << name;
    if (answered.wait_for(std::chrono::seconds(90)) != std::future_status::ready) return "no answer";
    return answered.get();
  }
  static ojson error(const std::string& text) { return ojson{{"error", text}}; }

  static inline std::unique_ptr<TestBrowserHome> browser_;
  static inline std::unique_ptr<IdpPeer> idp_;
  static inline std::unique_ptr<PayPeer> pay_;
  CommandContext context_;
};

}  // namespace nuvrek::testing
