// Buying a membership in the real launcher, signed in at the local provider against the local pay
// service: Shop, Subscribe, the checkout window on the service's own page, Pay pressed there with
// real key presses (WebDriver reaches only the main webview), then the banner confirms and
// reports the delivery, and the shop shows the membership owned.
//
// The program re-runs itself on a D-Bus session of its own with a keyring of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "support/pay_peer.hpp"
#include "support/private_bus.hpp"
#include "support/signed_in_launcher.hpp"
#include "support/x_desktop.hpp"

namespace nuvrek {
namespace {

namespace fs = std::filesystem;
using testing::eventually;

const std::string CHECKOUT_TITLE = "Checkout \u00b7 NUVREK Games";
const std::string MEMBERSHIP = "Admiral's Commission";

// The banner's sentences as the page shows them, one entry each time it changes.
constexpr const char* FOLLOW_BANNER = R"(
  window.__banners = [];
  const note = () => {
    const b = document.querySelector('.banner');
    const text = b ? b.textContent : null;
    if (window.__banners[window.__banners.length - 1] !== text) window.__banners.push(text);
  };
  new MutationObserver(note).observe(document.body, {subtree: true, childList: true, characterData: true});
  note();
  return true;)";

std::string card_script(const std::string& then) {
  return "const card = document.querySelector('article[aria-label=\"' + " + nlohmann::json(MEMBERSHIP).dump() +
         " + '\"]'); if (!card) return null; " + then;
}

// A picture of the whole X screen (both windows), for a person to look at.
void screen_picture(const fs::path& file) {
  std::string command = "import -window root '" + file.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) ADD_FAILURE() << "no screen picture: " << file;
}

// The signed-in launcher with the local pay service, its Shop's Subscribe pressed for the
// membership: the banner waits and the checkout window shows the service's page.
struct OpenCheckout {
  const std::string startup_id = "nuvrek-checkout-test-" + std::to_string(getpid());
  std::unique_ptr<testing::PayPeer> pay;
  testing::SignedInLauncher app{[this](const testing::IdpPeer& idp) {
    pay = std::make_unique<testing::PayPeer>(idp.issuer());
    return testing::ChildEnv{{"NUVREK_PAY_URL", pay->base()}, {"DESKTOP_STARTUP_ID", startup_id}};
  }};
  testing::XDesktop x;
  std::optional<Window> window;

  void open() {
    ASSERT_TRUE(app.ready()) << app.why();
    testing::LauncherSession& page = app.page();
    ASSERT_EQ(page.script(FOLLOW_BANNER), true);
    ASSERT_TRUE(page.click_button("Shop"));
    ASSERT_TRUE(eventually([&] {
      return page.script(
                 card_script("const b = [...card.querySelectorAll('button')].find(b => b.textContent === 'Subscribe');"
                             "return b !== undefined && !b.disabled;")) == true;
    })) << page.page_text();
    ASSERT_EQ(
        page.script(card_script("[...card.querySelectorAll('button')].find(b => b.textContent === 'Subscribe').click();"
                                "return true;")),
        true);
    ASSERT_TRUE(eventually([&] { return banner() == "Complete your purchase in the checkout window."; }))
        << page.page_text();

    // The checkout window on the service's page.
    ASSERT_TRUE(x.ok());
    window = x.wait_for_window(startup_id, CHECKOUT_TITLE);
    ASSERT_TRUE(window) << "no checkout window";
    ASSERT_TRUE(eventually([&] {
      for (const auto& r : pay->log())
        if (r.method == "GET" && r.target.starts_with("/checkout/pay/")) return true;
      return false;
    })) << "the window never asked for the service's checkout page";
    std::this_thread::sleep_for(std::chrono::seconds(1));  // let it draw before a picture
  }
  nlohmann::json banner() { return app.page().script("return document.querySelector('.banner')?.textContent ?? null"); }
};

TEST(CheckoutWebDriver, AMembershipBoughtInTheCheckoutWindowShowsOwned) {
  OpenCheckout checkout;
  ASSERT_NO_FATAL_FAILURE(checkout.open());
  testing::LauncherSession& page = checkout.app.page();
  testing::XDesktop& x = checkout.x;
  auto& window = checkout.window;
  auto& pay = checkout.pay;
  const fs::path pictures = fs::path(NUVREK_BINARY_DIR) / "tests";
  screen_picture(pictures / "checkout_webdriver_window.png");

  // Pay: the page's focused button, pressed with Return. Other tests' windows on the same X server
  // may take the keyboard in between, so Return is pressed again until the service sees the form.
  auto paid = [&] {
    for (const auto& r : pay->log())
      if (r.method == "POST" && r.target.starts_with("/checkout/pay/")) return true;
    return false;
  };
  for (int attempt = 0; attempt < 10 && !paid(); ++attempt) {
    ASSERT_TRUE(x.type_into(*window, {XK_Return})) << "the X server has no XTest";
    eventually([&] { return paid(); }, std::chrono::seconds(3));
  }
  ASSERT_TRUE(paid()) << "Pay never reached the service";
  const std::string delivered = "Delivered to Quenthara. If you're in game, check your mail.Dismiss";
  ASSERT_TRUE(eventually([&] {
    return page.script("return document.querySelector('.banner')?.textContent ?? null") == delivered;
  })) << page.script("return window.__banners").dump();
  screen_picture(pictures / "checkout_webdriver_paid.png");

  // The banner confirmed first; the window stayed on the service's completion page.
  auto seen = page.script("return window.__banners");
  auto at = [&](const std::string& text) {
    for (std::size_t i = 0; i < seen.size(); ++i)
      if (seen[i] == text) return static_cast<long>(i);
    return -1L;
  };
  EXPECT_GE(at("Confirming your payment\u2026"), 0) << seen.dump();
  EXPECT_LT(at("Confirming your payment\u2026"), at(delivered)) << seen.dump();
  EXPECT_TRUE(x.viewable(*window));
  bool completed = false;
  for (const auto& r : pay->log()) completed = completed || r.target.starts_with("/checkout/complete");
  EXPECT_TRUE(completed);

  // The shop was loaded again and shows the membership as the player's.
  ASSERT_TRUE(eventually([&] {
    return page.script(card_script("return card.classList.contains('owned') && "
                                   "card.querySelector('.owned-state')?.textContent.includes('Active');")) == true;
  })) << page.page_text();
  EXPECT_TRUE(page.screenshot(pictures / "checkout_webdriver_owned.png")) << "no picture of the window";
}

TEST(CheckoutWebDriver, ClosingTheWindowWithoutPayingEndsWithASentenceAndDismiss) {
  OpenCheckout checkout;
  ASSERT_NO_FATAL_FAILURE(checkout.open());
  // The player closes the window from its title bar, as the window manager asks it to.
  checkout.x.close(*checkout.window);
  const std::string closed = "Checkout closed. You weren't charged.Dismiss";
  ASSERT_TRUE(eventually([&] { return checkout.banner() == closed; }))
      << checkout.app.page().script("return window.__banners").dump();
  EXPECT_FALSE(checkout.x.window_of(checkout.startup_id, CHECKOUT_TITLE));
  screen_picture(fs::path(NUVREK_BINARY_DIR) / "tests" / "checkout_webdriver_closed.png");
  // Asked about once, nothing paid.
  int asked = 0;
  for (const auto& r : checkout.pay->log()) {
    asked += r.method == "GET" && r.target.starts_with("/v1/checkout/");
    EXPECT_FALSE(r.method == "POST" && r.target.starts_with("/checkout/pay/")) << r.target;
  }
  EXPECT_EQ(asked, 1);
  ASSERT_TRUE(checkout.app.page().click_button("Dismiss"));
  ASSERT_TRUE(eventually([&] { return checkout.banner().is_null(); }));
}

}  // namespace
}  // namespace nuvrek

int main(int argc, char** argv) {
  return nuvrek::testing::run_tests_on_private_bus(argc, argv, "NUVREK_TEST_PRIVATE_KEYRING",
                                                   nuvrek::testing::Keyring::OfItsOwn);
}
