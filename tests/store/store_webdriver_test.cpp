// The Shop and Account views in the real launcher, driven through WebKitWebDriver: signed in at
// the local provider, with the local pay service (dev/pay) holding the test account's
// subscription and purchases. Pictures of both views go to {build}/tests/.
//
// The program re-runs itself on a D-Bus session of its own with a keyring of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "support/pay_peer.hpp"
#include "support/private_bus.hpp"
#include "support/signed_in_launcher.hpp"

namespace {

namespace fs = std::filesystem;
using nuvrek::testing::eventually;

const std::string PILOT_SUB = "f3b1c2d4-5e6f-4a7b-8c9d-0e1f2a3b4c5d";

TEST(StoreWebDriver, ShopAndAccountShowThePayServicesData) {
  // Declared before the launcher so that it is destroyed after it: the launcher's callback fills
  // it by reference, and the running program talks to it until the launcher is gone.
  std::unique_ptr<nuvrek::testing::PayPeer> pay;
  // The pay service needs the provider's issuer, and the launcher needs the pay service's address.
  // Creating the service in this callback meets both needs, with the address handed back in the
  // environment for the child.
  nuvrek::testing::SignedInLauncher app([&](const nuvrek::testing::IdpPeer& idp) {
    pay = std::make_unique<nuvrek::testing::PayPeer>(idp.issuer());
    // What the test account holds: a membership bought here, a pack, and a failed purchase.
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Twenty days ahead of the present, 20 * 86400 = 1728000 seconds, so the membership is current
    // on whatever day the test runs.
    const auto period_end = now + 20 * 86400;
    // The owned record and the subscription describe the same product with the same end time. The
    // older purchase is listed first on purpose or not, but the account page is expected to show
    // the newer one on top.
    pay->set_state({
        {"sub", PILOT_SUB},
        {"owned", {{"quenthara.commission_admiral", {{"until", period_end}, {"rail", "direct"}, {"renews", true}}}}},
        {"subscriptions", nlohmann::json::array({{{"id", "sub_1"},
                                                  {"product_id", "quenthara.commission_admiral"},
                                                  {"status", "active"},
                                                  {"current_period_end", period_end},
                                                  {"cancel_at_period_end", false}}})},
        {"purchases", nlohmann::json::array({{{"id", "pur_1"},
                                              {"product_id", "quenthara.commission_admiral"},
                                              {"created_at", now - 86400},
                                              {"status", "delivered"}},
                                             {{"id", "pur_2"},
                                              {"product_id", "quenthara.marks_1100"},
                                              {"created_at", now - 3600},
                                              {"status", "failed"}}})},
    });
    return nuvrek::testing::ChildEnv{{"NUVREK_PAY_URL", pay->base()}};
  });
  ASSERT_TRUE(app.ready()) << app.why();
  auto& page = app.page();

  ASSERT_TRUE(page.click_button("Shop"));
  // The products arrive some time after the click, so the count is polled; an immediate check
  // would race the page.
  ASSERT_TRUE(eventually([&] {
    return page.script("return document.querySelectorAll('.shop article.product').length") == 7;
  })) << page.page_text();
  // Joining the labels into one string checks names, number and order in a single comparison.
  EXPECT_EQ(page.script("return [...document.querySelectorAll('.shop article.product')].map(a => "
                        "a.getAttribute('aria-label')).join('|')"),
            "Admiral's Commission|Honors Tour|500 Marks|1,100 Marks|2,400 Marks|6,500 Marks|14,000 Marks");
  EXPECT_EQ(page.script("return document.querySelector('.product.owned .owned-state .pill').textContent"), "Active");
  // The owned subscription offers management in place of a purchase.
  EXPECT_EQ(page.script("return document.querySelector('.product.owned .btn').textContent"), "Manage subscription");
  // The pictures have loaded before the photograph.
  EXPECT_TRUE(eventually(
      [&] { return page.script("return [...document.images].every(i => i.complete && i.naturalWidth > 0)") == true; }));
  EXPECT_TRUE(page.screenshot(fs::path(NUVREK_BINARY_DIR) / "tests" / "store_webdriver_shop.png"))
      << "no picture of the window";

  ASSERT_TRUE(page.click_button("Account"));
  ASSERT_TRUE(eventually([&] {
    return page.script("return document.querySelectorAll('.history tbody tr').length") == 2;
  })) << page.page_text();
  // Cell 0 is the product and cell 2 the state. Purchases carry only a product id, so the page has
  // to find the names elsewhere. The failed one, an hour old, comes before the delivered one, a
  // day old.
  EXPECT_EQ(page.script("return [...document.querySelectorAll('.history tbody tr')].map(r => r.cells[0].textContent + "
                        "':' + r.cells[2].textContent).join('|')"),
            "1,100 Marks:Needs attention|Admiral's Commission:Delivered");
  // className is compared whole, so an additional class on the row would fail, as would a second
  // row.
  EXPECT_EQ(page.script("return [...document.querySelectorAll('.sub-row')].map(r => r.className + ':' + "
                        "r.querySelector('.big').textContent).join('|')"),
            "sub-row:Admiral's Commission");
  EXPECT_EQ(page.script("return document.querySelector('.account-page .panel .big').textContent"), "Ada Pilot");
  EXPECT_TRUE(page.screenshot(fs::path(NUVREK_BINARY_DIR) / "tests" / "store_webdriver_account.png"))
      << "no picture of the window";

  // Every call reached the pay service with the test account's token.
  int shop = 0, purchases = 0, subscriptions = 0;
  // Each comparison adds 0 or 1, which counts the requests by exact target.
  for (const auto& r : pay->log()) {
    EXPECT_EQ(r.sub, PILOT_SUB) << r.target;
    shop += r.target == "/v1/shop/quenthara";
    purchases += r.target == "/v1/purchases";
    subscriptions += r.target == "/v1/subscriptions";
  }
  // The shop may be fetched again freely, but two is the least expected here; purchases and
  // subscriptions must be fetched exactly once, so a repeated load of the account data fails the
  // test.
  EXPECT_GE(shop, 2);
  EXPECT_EQ(purchases, 1);
  EXPECT_EQ(subscriptions, 1);
}

}  // namespace

// The helper's result becomes the exit status of the program, which is what a test runner goes by.
int main(int argc, char** argv) {
  return nuvrek::testing::run_tests_on_private_bus(argc, argv, "NUVREK_TEST_PRIVATE_KEYRING",
                                                   nuvrek::testing::Keyring::OfItsOwn);
}
