// The pay-service client against the local stand-in (dev/pay) and a real access token from the
// local identity provider: the requests as the stand-in received them, and every way a reply
// becomes a PayError.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "store/pay.hpp"
#include "support/idp_peer.hpp"
#include "support/pay_peer.hpp"

namespace nuvrek {
namespace {

using namespace std::string_literals;

using Kind = PayError::Kind;

class PayClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    idp_ = std::make_unique<testing::IdpPeer>();
    pay_ = std::make_unique<testing::PayPeer>(idp_->issuer());
    token_ = testing::sign_in_access_token(idp_->issuer());
  }
  static void TearDownTestSuite() {
    pay_.reset();
    idp_.reset();
  }
  // The tests count log entries and read them by index, so entries left by an earlier test would
  // break them. Faults are emptied too, since some tests end with one still set.
  void SetUp() override {
    pay_->set_faults({});
    pay_->clear_log();
  }
  // One fault switch: the next request to path answers status with body.
  static nlohmann::json fault(const std::string& path, int status, const std::string& body = "",
                              nlohmann::json extra = nlohmann::json::object()) {
    // Every inner pair starts with a string, so nlohmann::json builds an object here, not an
    // array. The keys of extra are merged last and win over these three: extra {"times":1} gives
    // path, status, body and times. The default for extra is an explicit empty object because
    // update() throws on a null value.
    nlohmann::json f = {{"path", path}, {"status", status}, {"body", body}};
    f.update(extra);
    return f;
  }

  static inline std::unique_ptr<testing::IdpPeer> idp_;
  static inline std::unique_ptr<testing::PayPeer> pay_;
  static inline std::string token_;
};

// Header lines of a logged request other than those libcurl adds on its own.
std::vector<std::pair<std::string, std::string>> own_headers(const testing::LoggedRequest& r) {
  // Order and repeats are kept and names are compared with their exact case, so an added, missing,
  // doubled or moved header makes the vector comparisons fail.
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& h : r.headers)
    if (h.first != "Host" && h.first != "Accept") out.push_back(h);
  return out;
}

// Makes four calls and then reads the log by position: 0 is shop, 1 checkout, 2 get_json and 3
// billing_portal. A call added in between shifts every index below it.
TEST_F(PayClientTest, RequestsAsSent) {
  // Trailing slashes of the base leave exactly one "/" before "v1".
  PayClient pay(pay_->base() + "///");
  EXPECT_EQ(pay.base(), pay_->base());
  const std::string bearer = "Bearer " + token_;

  auto shop = pay.shop(token_, "quenthara");
  // The ASSERT leaves the test on failure, so the dereference after it is reached only with a
  // value. The streamed error() is evaluated only when the check fails.
  ASSERT_TRUE(shop) << shop.error().log_text();
  EXPECT_EQ(shop->game, "quenthara");
  auto checkout = pay.checkout(token_, "quenthara", "quenthara.marks_500");
  ASSERT_TRUE(checkout) << checkout.error().log_text();
  EXPECT_EQ(checkout->url, pay_->base() + "/checkout/pay/" + checkout->checkout_session_id);
  // The session id from the checkout reply goes back into a path, so an id that was read wrongly
  // would show up here and not only in the comparison of the address.
  auto status = pay.get_json(token_, "/v1/checkout/" + checkout->checkout_session_id);
  ASSERT_TRUE(status) << status.error().log_text();
  EXPECT_EQ((*status)["status"], "open");
  auto portal = pay.billing_portal(token_);
  ASSERT_TRUE(portal) << portal.error().log_text();
  // With start position 0, rfind can match only at the very beginning, so this is a "starts with"
  // check; any other address gives npos.
  EXPECT_EQ(portal->url.rfind(pay_->base() + "/billing/", 0), 0u);

  const auto log = pay_->log();
  // An ASSERT, since the indexing below needs all four entries. It also shows that no call sent a
  // second request.
  ASSERT_EQ(log.size(), 4u);
  using H = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/v1/shop/quenthara");
  // The outer parentheses keep the commas inside the braces from being taken as macro argument
  // separators.
  EXPECT_EQ(own_headers(log[0]), (H{{"Authorization", bearer}}));
  EXPECT_EQ(log[0].body, "");
  EXPECT_EQ(log[1].method, "POST");
  EXPECT_EQ(log[1].target, "/v1/checkout");
  // 55 is the byte count of the body checked below: 8 for {"game": and 11 for the quoted game, 1
  // for the comma, 13 for "product_id": and 21 for the quoted product, 1 for the closing brace.
  EXPECT_EQ(own_headers(log[1]),
            (H{{"Content-Type", "application/json"}, {"Authorization", bearer}, {"Content-Length", "55"}}));
  // Compared as text, not as parsed JSON, so the key order and the absence of white space are part
  // of what is checked.
  EXPECT_EQ(log[1].body, R"({"game":"quenthara","product_id":"quenthara.marks_500"})");
  EXPECT_EQ(log[2].target, "/v1/checkout/" + checkout->checkout_session_id);
  EXPECT_EQ(own_headers(log[2]), (H{{"Authorization", bearer}}));
  // An empty POST carries no content type.
  EXPECT_EQ(log[3].method, "POST");
  EXPECT_EQ(log[3].target, "/v1/billing-portal");
  EXPECT_EQ(own_headers(log[3]), (H{{"Authorization", bearer}, {"Content-Length", "0"}}));
  EXPECT_EQ(log[3].body, "");
  for (const auto& r : log) EXPECT_EQ(r.sub, "f3b1c2d4-5e6f-4a7b-8c9d-0e1f2a3b4c5d") << r.target;
}

// Seven inputs go through all four calls. The kind alone would not show that nothing was sent,
// because failed replies also give Unavailable; the empty log at the end does.
TEST_F(PayClientTest, SendsNothingForABadBaseOrHeader) {
  const struct {
    const char* name;
    std::string base;
    std::string token;
  } cases[] = {
      {"empty base", "", token_},
      {"only slashes", "///", token_},
      {"no scheme", pay_->base().substr(7), token_},
      {"file", "file:///etc", token_},
      {"ftp", "ftp://127.0.0.1:1", token_},
      {"line break in the token", pay_->base(), token_ + "\r\nX-Injected: 1"},
      {"control byte in the token", pay_->base(), token_ + "\x01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PayClient pay(c.base);
    EXPECT_EQ(pay.shop(c.token, "quenthara").error().kind(), Kind::Unavailable);
    EXPECT_EQ(pay.get_json(c.token, "/v1/purchases").error().kind(), Kind::Unavailable);
    EXPECT_EQ(pay.checkout(c.token, "quenthara", "x").error().kind(), Kind::Unavailable);
    EXPECT_EQ(pay.billing_portal(c.token).error().kind(), Kind::Unavailable);
  }
  EXPECT_TRUE(pay_->log().empty());
}

TEST_F(PayClientTest, RefusalsBecomePayErrors) {
  // A 401 is Unauthorized whatever its body says. The other named kinds need the right status and
  // the exact code together: already_owned counts with 409 but not with 503, and a trailing space
  // or a capital spoils the match. Everything else is Unavailable with the status, its reason
  // phrase and, if error is a string, that string trimmed. Trimming covers Unicode spaces such as
  // U+2003, and a code of nothing but spaces leaves no trailing blank. Of two error keys the last
  // counts, so "a" then "b" reports b.
  const struct {
    int status;
    std::string body;
    std::string debug;
  } cases[] = {
      {401, R"({"error":"already_owned"})", "Unauthorized"},
      {401, "", "Unauthorized"},
      {409, R"({"error":"already_owned"})", "AlreadyOwned"},
      {409, R"({"error":"already_subscribed"})", "AlreadySubscribed"},
      {503, R"({"error":"ownership_unavailable"})", "OwnershipUnavailable"},
      {409, R"({"error":"already_owned "})", R"(Unavailable("409 Conflict already_owned"))"},
      {409, R"({"error":"Already_Owned"})", R"(Unavailable("409 Conflict Already_Owned"))"},
      {409, "", R"(Unavailable("409 Conflict"))"},
      {409, R"(["already_owned"])", R"(Unavailable("409 Conflict"))"},
      {409, R"({"error":"ownership_unavailable"})", R"(Unavailable("409 Conflict ownership_unavailable"))"},
      {503, R"({"error":3})", R"(Unavailable("503 Service Unavailable"))"},
      {503, R"({"error":"already_owned"})", R"(Unavailable("503 Service Unavailable already_owned"))"},
      {500, R"({"error":"already_subscribed"})", R"(Unavailable("500 Internal Server Error already_subscribed"))"},
      {500, R"({"error":"a","error":"b"})", R"(Unavailable("500 Internal Server Error b"))"},
      {500, "<html>oops</html>", R"(Unavailable("500 Internal Server Error"))"},
      {599, "", R"(Unavailable("599 <unknown status code>"))"},
      {302, "", R"(Unavailable("302 Found"))"},
      {404, R"({"error":"gone\u2003\n"})", R"(Unavailable("404 Not Found gone"))"},
      {404, R"({"error":"\u00a0"})", R"(Unavailable("404 Not Found"))"},
  };
  PayClient pay(pay_->base());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    // The fault answers the one request this row makes; the second check below calls from_response
    // directly and needs no fault.
    pay_->set_faults({fault("/v1/purchases", c.status, c.body, {{"times", 1}})});
    auto reply = pay.get_json(token_, "/v1/purchases");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().log_text(), c.debug);
    // The same reasons, read without the network.
    EXPECT_EQ(PayError::from_response(c.status, c.body).log_text(), c.debug);
  }
  // A redirect is not followed, so the token never goes to another address.
  pay_->set_faults({fault("/v1/purchases", 307, "", {{"times", 1}})});
  EXPECT_EQ(pay.get_json(token_, "/v1/purchases").error().log_text(), R"(Unavailable("307 Temporary Redirect"))");
}

TEST_F(PayClientTest, UnreadableRepliesAreUnavailable) {
  PayClient pay(pay_->base());
  const std::string shop_path = "/v1/shop/quenthara";
  struct Reply {
    const char* name;
    int status;
    std::string body;
    nlohmann::json extra;
  };
  // The text of both truncated rows is valid JSON, and the 409 one would become AlreadyOwned if it
  // arrived whole. A reply that was cut short must therefore be refused before its status or body
  // is interpreted.
  const Reply replies[] = {
      {"204", 204, "", nlohmann::json::object()},
      {"200 empty", 200, "", nlohmann::json::object()},
      {"200 HTML", 200, "<html></html>", {{"content_type", "text/html"}}},
      {"200 truncated", 200, R"({"url":"http://127.0.0.1/x"})", {{"truncate", true}}},
      {"409 truncated", 409, R"({"error":"already_owned"})", {{"truncate", true}}},
  };
  for (const auto& r : replies) {
    SCOPED_TRACE(r.name);
    pay_->set_faults({fault(shop_path, r.status, r.body, r.extra), fault("/v1/checkout", r.status, r.body, r.extra),
                      fault("/v1/billing-portal", r.status, r.body, r.extra),
                      fault("/v1/subscriptions", r.status, r.body, r.extra)});
    EXPECT_EQ(pay.shop(token_, "quenthara").error().kind(), Kind::Unavailable);
    EXPECT_EQ(pay.checkout(token_, "quenthara", "quenthara.marks_500").error().kind(), Kind::Unavailable);
    EXPECT_EQ(pay.billing_portal(token_).error().kind(), Kind::Unavailable);
    EXPECT_EQ(pay.get_json(token_, "/v1/subscriptions").error().kind(), Kind::Unavailable);
  }
  // Record replies: a missing, repeated or mistyped field; the list form; extra keys are fine.
  const struct {
    std::string body;
    bool reads;
  } portals[] = {
      {R"({"url":"https://billing.example/p","session":"x"})", true},
      {R"(["https://billing.example/p"])", true},
      {R"({})", false},
      {R"({"url":"a","url":"a"})", false},
      {R"({"url":5})", false},
      {R"(["a","b"])", false},
      {R"({"url":"a"} x)", false},
  };
  for (const auto& p : portals) {
    SCOPED_TRACE(p.body);
    pay_->set_faults({fault("/v1/billing-portal", 200, p.body)});
    auto portal = pay.billing_portal(token_);
    // Both readable rows carry the same address, so one expected value serves them. A row that
    // reads although it should not fails here first.
    EXPECT_EQ(portal.ok(), p.reads);
    if (portal) {
      EXPECT_EQ(portal->url, "https://billing.example/p");
    }
  }
  pay_->set_faults({fault("/v1/checkout", 200, R"({"url":"u","checkout_session_id":"cs_1","x":[1]})")});
  auto checkout = pay.checkout(token_, "quenthara", "x");
  ASSERT_TRUE(checkout);
  EXPECT_EQ(checkout->checkout_session_id, "cs_1");
  pay_->set_faults({fault("/v1/checkout", 200, R"({"url":"u"})")});
  // A url alone is not enough: without checkout_session_id the whole reply is refused.
  EXPECT_EQ(pay.checkout(token_, "quenthara", "x").error().kind(), Kind::Unavailable);
}

TEST(PayError, TextsForThePlayerAndForDiagnostics) {
  const struct {
    PayError error;
    const char* display;
    const char* debug;
  } cases[] = {
      {PayError(Kind::AlreadySubscribed), "You already have this subscription.", "AlreadySubscribed"},
      {PayError(Kind::AlreadyOwned), "You already own this.", "AlreadyOwned"},
      {PayError(Kind::OwnershipUnavailable), "We couldn't check what you already own. Try again in a moment.",
       "OwnershipUnavailable"},
      {PayError(Kind::Unauthorized), "Your session expired. Sign in again.", "Unauthorized"},
      {PayError::unavailable(""), "The store is unavailable right now. Try again in a moment.", R"(Unavailable(""))"},
      {PayError::unavailable("say \"hi\"\\\t\r\n\0\x1b"s), "The store is unavailable right now. Try again in a moment.",
       R"(Unavailable("say \"hi\"\\\t\r\n\0\u{1b}"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.player_text(), c.display);
    EXPECT_EQ(c.error.log_text(), c.debug);
  }
}

}  // namespace
}  // namespace nuvrek
