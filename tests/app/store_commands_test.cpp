// The store commands as the page reaches them, through dispatch_command, on a Core whose issuer is
// the local identity provider and whose pay_url is the local pay service. Addresses are opened
// by the platform's GIO opener: http goes to the test browser, https to a recorder, both
// registered as the desktop's handlers in throw-away XDG folders. Run under scripts/session.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/commands.hpp"
#include "app/core.hpp"
#include "config/hosts.hpp"
#include "platform/linux/url_opener.hpp"
#include "support/fake_app.hpp"
#include "support/files.hpp"
#include "support/idp_peer.hpp"
#include "support/ok.hpp"
#include "support/pay_peer.hpp"
#include "support/store_peers.hpp"

namespace nuvrek {
namespace {

using namespace std::chrono_literals;
using ojson = nlohmann::ordered_json;

const std::string SIGNED_OUT = "You're signed out. Sign in to continue.";
const std::string EXPIRED = "Your session expired. Sign in again.";
const std::string UNAVAILABLE = "The store is unavailable right now. Try again in a moment.";
const std::string ON_DEVICE = "That store's subscriptions are managed on your device.";

// Opens addresses as the shell does from a task: the platform's GIO opener, run on a UI thread
// of its own (GLib's default main context turning on a thread of this app).
class GioApp final : public testing::FakeApp {
 public:
  GioApp() {
    std::promise<std::shared_ptr<UiQueue>> made;
    auto queue = made.get_future();
    loop_ = g_main_loop_new(nullptr, FALSE);
    ui_ = std::thread([this, &made] {
      made.set_value(UiQueue::create());
      g_main_loop_run(loop_);
    });
    queue_ = queue.get();
  }
  ~GioApp() override {
    queue_->post([loop = loop_] { g_main_loop_quit(loop); });
    ui_.join();
    g_main_loop_unref(loop_);
  }
  Status<> open_url(const std::string& url) override { return launch_url_and_wait(*queue_, {}, url); }

 private:
  GMainLoop* loop_ = nullptr;
  std::thread ui_;
  std::shared_ptr<UiQueue> queue_;
};

// Makes a recorder the desktop's https handler: every address it is handed is appended to a file.
std::filesystem::path register_https_recorder(const std::filesystem::path& home) {
  const auto log = home / "opened-https.txt";
  const auto script = home / "record-https";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::ofstream(std::filesystem::path(data) / "applications" / "nuvrek-test-recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
      << " %u\nNoDisplay=true\nMimeType=x-scheme-handler/https;\n";
  std::ofstream(std::filesystem::path(config) / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=nuvrek-test-browser.desktop\n"
      << "x-scheme-handler/https=nuvrek-test-recorder.desktop\n";
  return log;
}

class StoreCommands : public testing::StorePeersTest {
 protected:
  static void SetUpTestSuite() {
    StorePeersTest::SetUpTestSuite();
    opened_https_ = register_https_recorder(browser_->path());
    app_ = std::make_shared<GioApp>();
  }
  static void TearDownTestSuite() {
    app_.reset();
    StorePeersTest::TearDownTestSuite();
  }
  void SetUp() override {
    make_core(app_);
    std::filesystem::remove(opened_https_);
  }

  static nlohmann::json fault(const std::string& path, int status, const std::string& body) {
    return {{"path", path}, {"status", status}, {"body", body}};
  }
  void sign_in() { ASSERT_TRUE(call("sign_in").contains("ok")); }

  static std::string opened_https() { return testing::read_bytes(opened_https_); }
  // Waits for the handler started through GIO to have done its work.
  template <typename Pred>
  static bool eventually(Pred done) {
    for (int i = 0; i < 100; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return done();
  }
  int billing_pages_fetched() {
    int n = 0;
    for (const auto& r : pay_->log())
      if (r.target.rfind("/billing/", 0) == 0) ++n;
    return n;
  }

  static inline std::shared_ptr<GioApp> app_;
  static inline std::filesystem::path opened_https_;
};

TEST_F(StoreCommands, SignedOutSendsNothing) {
  EXPECT_EQ(call("shop", {{"game", "quenthara"}}), error(SIGNED_OUT));
  EXPECT_EQ(call("checkout_status", {{"id", "cs_123"}}), error(SIGNED_OUT));
  EXPECT_EQ(call("purchases"), error(SIGNED_OUT));
  EXPECT_EQ(call("subscriptions"), error(SIGNED_OUT));
  EXPECT_EQ(call("manage_billing"), error(SIGNED_OUT));
  EXPECT_TRUE(pay_->log().empty());
}

TEST_F(StoreCommands, OutsideStoresOpenTheirPagesAndNothingElse) {
  // No session needed.
  EXPECT_EQ(call("manage_store_subscription", {{"rail", "steam"}}).dump(), R"({"ok":null})");
  EXPECT_EQ(call("manage_store_subscription", {{"rail", "google"}}).dump(), R"({"ok":null})");
  for (const char* rail : {"Steam", "apple", "direct", "other", "", " steam", "steam\n", "__proto__"})
    EXPECT_EQ(call("manage_store_subscription", {{"rail", rail}}), error(ON_DEVICE)) << rail;
  const std::string expected =
      std::string(hosts::STEAM_SUBSCRIPTIONS_URL) + "\n" + std::string(hosts::GOOGLE_PLAY_SUBSCRIPTIONS_URL) + "\n";
  EXPECT_TRUE(eventually([] { return opened_https().size() >= 2 * sizeof("https://"); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(opened_https(), expected);
  EXPECT_TRUE(pay_->log().empty());
}

TEST_F(StoreCommands, RepliesForThePage) {
  sign_in();
  // The stand-in's own shop: the records' keys in the records' order.
  auto shop = call("shop", {{"game", "quenthara"}});
  ASSERT_TRUE(shop.contains("ok")) << shop.dump();
  EXPECT_EQ(shop["ok"]["game"], "quenthara");
  EXPECT_EQ(shop["ok"]["products"].size(), 7u);
  std::string keys;
  for (const auto& [k, v] : shop["ok"]["products"][1].items()) keys += k + " ";
  EXPECT_EQ(keys, "product_id name description kind unit_amount interval badge ownable owned ");

  // Unknown keys are dropped, missing optional ones arrive as null.
  pay_->set_faults(
      {fault("/v1/shop/quenthara", 200,
             R"({"x":1,"products":[{"kind":"one_time","unit_amount":5,"name":"N","product_id":"p","y":[]}],)"
             R"("ownership_known":false,"game":"quenthara"})")});
  EXPECT_EQ(call("shop", {{"game", "quenthara"}}).dump(),
            R"({"ok":{"game":"quenthara","ownership_known":false,"products":[{"product_id":"p","name":"N",)"
            R"("description":null,"kind":"one_time","unit_amount":5,"interval":null,"badge":null,"ownable":false,)"
            R"("owned":null}],"store":null}})");
  pay_->set_faults({fault("/v1/shop/quenthara", 200, R"({"game":"quenthara","products":[]})")});
  EXPECT_EQ(call("shop", {{"game", "quenthara"}}), error(UNAVAILABLE));

  // Pass-through replies: keys in ascending order, white space gone, the last of a repeated key.
  pay_->set_faults({fault("/v1/purchases", 200, R"({ "purchases" : [ {"z":1,"a":2.5} ], "next": null, "next": 7 })")});
  EXPECT_EQ(call("purchases").dump(), R"({"ok":{"next":7,"purchases":[{"a":2.5,"z":1}]}})");
  pay_->set_faults({fault("/v1/purchases", 200, "[]")});
  EXPECT_EQ(call("purchases").dump(), R"({"ok":[]})");
  pay_->set_faults({fault("/v1/subscriptions", 200, "<html>maintenance</html>")});
  EXPECT_EQ(call("subscriptions"), error(UNAVAILABLE));
  pay_->set_faults({fault("/v1/checkout/cs_123", 200, R"({"status":"open","id":"cs_123"})")});
  EXPECT_EQ(call("checkout_status", {{"id", "cs_123"}}).dump(), R"({"ok":{"id":"cs_123","status":"open"}})");
  pay_->set_faults({});
  EXPECT_EQ(call("purchases").dump(), R"({"ok":{"next":null,"purchases":[]}})");

  std::vector<std::string> targets;
  for (const auto& r : pay_->log()) targets.push_back(r.method + " " + r.target);
  EXPECT_EQ(targets,
            (std::vector<std::string>{"GET /v1/shop/quenthara", "GET /v1/shop/quenthara", "GET /v1/shop/quenthara",
                                      "GET /v1/purchases", "GET /v1/purchases", "GET /v1/subscriptions",
                                      "GET /v1/checkout/cs_123", "GET /v1/purchases"}));
}

TEST_F(StoreCommands, ExpiredSessionIsReportedAndKept) {
  sign_in();
  const auto identity = call("restore_session");
  pay_->set_faults({fault("/v1/shop/quenthara", 401, R"({"error":"already_owned"})"),
                    fault("/v1/checkout/cs_1", 401, ""), fault("/v1/purchases", 401, ""),
                    fault("/v1/subscriptions", 401, ""), fault("/v1/billing-portal", 401, "")});
  EXPECT_EQ(call("shop", {{"game", "quenthara"}}), error(EXPIRED));
  EXPECT_EQ(call("checkout_status", {{"id", "cs_1"}}), error(EXPIRED));
  EXPECT_EQ(call("purchases"), error(EXPIRED));
  EXPECT_EQ(call("subscriptions"), error(EXPIRED));
  EXPECT_EQ(call("manage_billing"), error(EXPIRED));
  EXPECT_EQ(billing_pages_fetched(), 0);
  // The session is as it was: the same player, and the next call goes through.
  EXPECT_EQ(call("restore_session"), identity);
  pay_->set_faults({});
  EXPECT_TRUE(call("subscriptions").contains("ok"));
}

TEST_F(StoreCommands, BillingPortalOpensOnlySafeAddresses) {
  sign_in();
  // The stand-in's portal is http on this machine: the test browser fetches it.
  EXPECT_EQ(call("manage_billing").dump(), R"({"ok":null})");
  EXPECT_EQ(call("manage_billing").dump(), R"({"ok":null})");
  EXPECT_TRUE(eventually([&] { return billing_pages_fetched() == 2; }));
  int portals = 0;
  for (const auto& r : pay_->log()) portals += r.target == "/v1/billing-portal";
  EXPECT_EQ(portals, 2);

  pay_->set_faults({fault("/v1/billing-portal", 200, R"({"url":"https://billing.example/session?id=1","x":2})")});
  EXPECT_EQ(call("manage_billing").dump(), R"({"ok":null})");
  EXPECT_TRUE(eventually([] { return opened_https() == "https://billing.example/session?id=1\n"; }));
  for (const char* body : {R"({"url":"http://pay.invalid/billing/1"})", R"J({"url":"javascript:alert(1)"})J",
                           R"({"url":"file:///etc/passwd"})", R"({"url":"not a url"})", R"({})",
                           R"({"url":"https://a.example/","url":"https://a.example/"})"}) {
    pay_->set_faults({fault("/v1/billing-portal", 200, body)});
    EXPECT_EQ(call("manage_billing"), error(UNAVAILABLE)) << body;
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(opened_https(), "https://billing.example/session?id=1\n");
  EXPECT_EQ(billing_pages_fetched(), 2);
}

}  // namespace
}  // namespace nuvrek
