// A page command answered long after it was made, in the real launcher under WebDriver: the pay
// service holds the shop's request for 30 s while the session keeps reading the page; the reply
// reaches the page, and the launcher goes on answering for longer than WebKit keeps an idle
// script context.
//
// The program re-runs itself on a D-Bus session of its own with a keyring of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/pay_peer.hpp"
#include "support/private_bus.hpp"
#include "support/signed_in_launcher.hpp"

namespace nuvrek {
namespace {

using namespace std::chrono_literals;

// Posts the call without waiting for it (an asynchronous WebDriver script would time out first);
// its reply lands in window.__late.
constexpr const char* POST_SHOP = R"(
  window.__late = null;
  window.webkit.messageHandlers.ipc.postMessage({cmd: 'shop', args: {game: 'quenthara'}})
      .then(v => { window.__late = v; }, e => { window.__late = {rejected: String(e)}; });
  return true;)";

TEST(LateReplyWebDriver, ACommandAnsweredAfterThirtySecondsLeavesTheLauncherRunning) {
  std::unique_ptr<testing::PayPeer> pay;
  testing::SignedInLauncher app([&](const testing::IdpPeer& idp) {
    pay = std::make_unique<testing::PayPeer>(idp.issuer());
    return testing::ChildEnv{{"NUVREK_PAY_URL", pay->base()}};
  });
  ASSERT_TRUE(app.ready()) << app.why();
  testing::LauncherSession& page = app.page();

  pay->set_faults({{{"method", "GET"}, {"path", "/v1/shop/quenthara"}, {"delay_ms", 30000}, {"times", 1}}});
  ASSERT_EQ(page.script(POST_SHOP), true);
  nlohmann::json late;
  const auto asked = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - asked < 45s) {
    late = page.script("return window.__late");
    if (!late.is_null()) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(late.is_object() && late.contains("ok")) << late.dump() << "; the launcher's output:\n"
                                                       << testing::read_bytes(app.home() / "driver.txt");
  EXPECT_EQ(late["ok"]["game"], "quenthara");
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 29s);

  // WebKit lets go of an idle script context after 10 s: the launcher keeps answering past that.
  const auto answered = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - answered < 15s) {
    ASSERT_EQ(page.script("return document.querySelector('.shell') !== null"), true)
        << "the launcher stopped answering "
        << std::chrono::duration<double>(std::chrono::steady_clock::now() - answered).count()
        << " s after the late reply; its output:\n"
        << testing::read_bytes(app.home() / "driver.txt");
    std::this_thread::sleep_for(200ms);
  }
  // And its channel still works.
  EXPECT_EQ(page.invoke("shop", {{"game", "quenthara"}})["ok"]["game"], "quenthara");
}

}  // namespace
}  // namespace nuvrek

int main(int argc, char** argv) {
  return nuvrek::testing::run_tests_on_private_bus(argc, argv, "NUVREK_TEST_PRIVATE_KEYRING",
                                                   nuvrek::testing::Keyring::OfItsOwn);
}
