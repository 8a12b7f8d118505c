// The session store's and the sign-in flow's rules with a token endpoint that answers as
// scripted, over the session's real keyring: what adoption keeps, what a failed step leaves.
#include <gtest/gtest.h>

#include <deque>
#include <future>

#include "common/encoding.hpp"
#include "identity/auth_flow.hpp"
#include "identity/session.hpp"
#include "net/http.hpp"
#include "net/url.hpp"
#include "platform/linux/secret_store.hpp"
#include "support/ok.hpp"

namespace nuvrek {
namespace {

using namespace std::chrono_literals;

std::string id_token(std::string_view claims) {
  const std::string c(claims);
  return "h." + base64url_encode(reinterpret_cast<const std::uint8_t*>(c.data()), c.size()) + ".s";
}

TokenResponse response(std::string access, std::optional<std::string> refresh, std::int64_t expires_in = 300,
                       std::optional<std::string> id = id_token(R"({"sub":"u1","exp":1,"name":"Ada"})")) {
  return {std::move(access), std::move(id), std::move(refresh), expires_in, std::nullopt};
}

// Answers refreshes from a script, and notes the tokens it was given.
class ScriptedProvider final : public TokenRefresher, public CodeExchanger {
 public:
  std::deque<Result<TokenResponse, OidcError>> replies;
  std::vector<std::string> seen;
  Result<TokenResponse, OidcError> refresh(const std::string& token) override { return next(token); }
  Result<TokenResponse, OidcError> exchange_code(const std::string& code, const std::string&,
                                                 const std::string&) override {
    return next(code);
  }

 private:
  Result<TokenResponse, OidcError> next(const std::string& given) {
    seen.push_back(given);
    if (replies.empty()) return Err{OidcError::malformed("no scripted reply")};
    auto r = std::move(replies.front());
    replies.pop_front();
    return r;
  }
};

class SessionStoreRules : public ::testing::Test {
 protected:
  void SetUp() override {
    secrets_ = std::make_shared<OsSecretStore>(secret_service_name("store-" + random_token(9)));
    store_ = std::make_shared<SessionStore>(provider_, secrets_, [this] { return now_.load(); });
  }
  void TearDown() override { (void)secrets_->remove(REFRESH_TOKEN_ACCOUNT); }
  std::optional<std::string> stored() { return secrets_->get(REFRESH_TOKEN_ACCOUNT).value(); }

  std::shared_ptr<ScriptedProvider> provider_ = std::make_shared<ScriptedProvider>();
  std::shared_ptr<OsSecretStore> secrets_;
  std::atomic<std::uint64_t> now_{1'000'000};
  std::shared_ptr<SessionStore> store_;
};

TEST_F(SessionStoreRules, AdoptionKeepsTheStoredTokenUnlessANewOneComes) {
  ASSERT_OK(store_->adopt_locked(response("a1", "r1")));
  provider_->replies.push_back(response("a2", std::nullopt, 0));  // no new refresh token, expires at once
  provider_->replies.push_back(response("a3", "r3"));
  now_ += 300;
  EXPECT_EQ(store_->current().value().access_token, "a2");
  EXPECT_EQ(stored(), "r1");
  // expires_in 0: the very next call renews, again with r1.
  EXPECT_EQ(store_->current().value().access_token, "a3");
  EXPECT_EQ(provider_->seen, (std::vector<std::string>{"r1", "r1"}));
  EXPECT_EQ(stored(), "r3");
}

TEST_F(SessionStoreRules, FailedAdoptionLeavesEverythingAsItWas) {
  ASSERT_OK(store_->adopt_locked(response("a1", "r1")));
  struct Case {
    TokenResponse reply;
    std::string text;
  } cases[] = {
      {response("x", "r2", 300, std::nullopt), "the token response was malformed: no id_token (is `openid` in scope?)"},
      {response("x", "r2", 300, "not-a-jwt"), "the token response was malformed: not a JWT"},
      {response("x", std::string(1281, 'r')),
       "keychain: Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars"},
  };
  for (auto& c : cases) {
    auto r = store_->adopt_locked(c.reply);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().player_text(), c.text);
    EXPECT_EQ(store_->current().value().access_token, "a1");
    EXPECT_EQ(stored(), "r1");
  }
  // A refresh token at the limit is kept.
  ASSERT_OK(store_->adopt_locked(response("a2", std::string(1280, 'r'))));
  EXPECT_EQ(stored()->size(), 1280u);
}

TEST_F(SessionStoreRules, RenewalOutcomes) {
  ASSERT_OK(store_->adopt_locked(response("a1", "r1", 100)));
  // 61 seconds left: no renewal at all.
  now_ += 39;
  EXPECT_EQ(store_->current().value().access_token, "a1");
  EXPECT_TRUE(provider_->seen.empty());
  now_ += 1;  // 60 left

  // Another provider failure: reported, session and token kept, the next call tries again.
  provider_->replies.push_back(Err{OidcError::malformed("token endpoint returned 503 Service Unavailable")});
  auto failed = store_->current();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().player_text(),
            "the token response was malformed: token endpoint returned 503 Service Unavailable");
  EXPECT_EQ(stored(), "r1");

  // The stored token is gone: signed out while renewal is due, yet the session stays in memory.
  ASSERT_OK(secrets_->remove(REFRESH_TOKEN_ACCOUNT));
  EXPECT_EQ(store_->current().error().kind, SessionError::Kind::SignedOut);
  now_ -= 40;
  EXPECT_EQ(store_->current().value().access_token, "a1");

  // restore with nothing stored answers null and leaves the session in memory alone.
  EXPECT_EQ(restore_session_command(*store_).value(), nullptr);
  EXPECT_EQ(store_->current().value().access_token, "a1");

  // Refused: the stored token is deleted and the session emptied; no further request is made.
  ASSERT_OK(secrets_->set(REFRESH_TOKEN_ACCOUNT, "r1"));
  now_ += 200;
  provider_->replies.push_back(Err{OidcError::refused("invalid_grant")});
  EXPECT_EQ(store_->current().error().player_text(), "You're signed out. Sign in to continue.");
  EXPECT_FALSE(stored());
  const auto requests = provider_->seen.size();
  EXPECT_EQ(access_token(*store_).error(), "You're signed out. Sign in to continue.");
  EXPECT_EQ(provider_->seen.size(), requests);
}

// The flow up to the token checks, with the browser replaced by a request to the loopback
// address carrying the attempt's own state, and the code exchange scripted.
TEST_F(SessionStoreRules, SignInChecksTheTokenReply) {
  IdpClient idp("http://127.0.0.1:9/realms/nuvrek", "nuvrek-games-desktop");
  std::string nonce;
  std::future<void> browser;
  OpenUrl redirect_back = [&](std::string url) {
    std::map<std::string, std::string> q;
    for (auto& [k, v] : form_urlencoded::parse(Url::parse(url)->query().value_or(""))) q[k] = v;
    nonce = q["nonce"];
    const std::string back =
        q["redirect_uri"] + "?" + form_urlencoded::serialize({{"code", "c1"}, {"state", q["state"]}});
    browser = std::async(std::launch::async, [back] { (void)http::Client().send(http::get(back)); });
    return Status<>(Ok{});
  };
  struct Case {
    std::function<Result<TokenResponse, OidcError>()> reply;
    std::string text;  // empty: succeeds
  } cases[] = {
      {[&] { return Result<TokenResponse, OidcError>(Err{OidcError::refused("invalid_grant")}); },
       "sign-in was cancelled or refused: invalid_grant"},
      {[&] { return Result<TokenResponse, OidcError>(response("a", "r", 300, std::nullopt)); },
       "the token response was malformed: no id_token"},
      {[&] { return Result<TokenResponse, OidcError>(response("a", "r", 300, id_token(R"({"sub":"u","exp":1})"))); },
       "the token response was malformed: id_token nonce does not match"},
      {[&] {
         return Result<TokenResponse, OidcError>(
             response("a", "r", 300, id_token(R"({"sub":"u","exp":1,"nonce":")" + nonce + "x\"}")));
       },
       "the token response was malformed: id_token nonce does not match"},
      {[&] {
         return Result<TokenResponse, OidcError>(
             response("a", "r", 300, id_token(R"({"sub":"u","exp":"1","nonce":")" + nonce + "\"}")));
       },
       "the token response was malformed: invalid type: string, expected i64"},
      {[&] {
         return Result<TokenResponse, OidcError>(
             response("a", "r", 300, id_token(R"({"sub":"u","exp":1,"nonce":")" + nonce + "\"}")));
       },
       ""},
  };
  for (auto& c : cases) {
    // The scripted exchange runs after the redirect, when the nonce is known.
    struct Exchange final : CodeExchanger {
      std::function<Result<TokenResponse, OidcError>()> reply;
      std::string code;
      Result<TokenResponse, OidcError> exchange_code(const std::string& got, const std::string&,
                                                     const std::string&) override {
        code = got;
        return reply();
      }
    } exchange;
    exchange.reply = c.reply;
    auto r = sign_in_flow(idp, exchange, redirect_back, 20s);
    browser.get();
    EXPECT_EQ(exchange.code, "c1");
    if (c.text.empty()) {
      EXPECT_OK(r);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(r.error().log_text().starts_with(c.text)) << r.error().log_text();
    }
  }
  // An issuer that is no URL: an error before the browser is asked.
  IdpClient broken("not a url", "c");
  bool opened = false;
  auto r = sign_in_flow(
      broken, broken,
      [&](std::string) {
        opened = true;
        return Status<>(Ok{});
      },
      5s);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(opened);
  EXPECT_NE(r.error().log_text().find("not a valid URL"), std::string::npos);
}

}  // namespace
}  // namespace nuvrek
