// The identity-provider client against a local HTTP server that answers as told: how each
// reply becomes a result, the exact form posts, and that no redirect is followed.
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>

#include "identity/idp.hpp"
#include "support/http_peer.hpp"
#include "support/ok.hpp"

namespace nuvrek {
namespace {

// Stands in for the identity provider: a POST to a path starting with /realm is recorded and
// answered with whatever reply() set last. The tests set a reply, call IdpClient, and then judge
// the result it returns or the posts that requests() hands back. The server's handlers and the
// test's own calls share the reply and the record, so both sides take the mutex.
class TokenPeer {
 public:
  TokenPeer()
      : http_([this](httplib::Server& server) {
          auto token = [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            requests_.push_back(req.path + " " + req.get_header_value("Content-Type") + " " + req.body);
            res.status = status_;
            if (!location_.empty()) res.set_header("Location", location_);
            res.set_content(body_, "application/json");
          };
          server.Post(R"(/realm.*)", token);
          // The redirect target answers with a usable token, so a client that repeated its post
          // here would leave a record and also succeed where the test expects a failure.
          server.Post("/elsewhere", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            requests_.push_back("elsewhere");
            res.set_content(R"({"access_token":"a","expires_in":1})", "application/json");
          });
        }) {}
  std::string base() const { return http_.url(); }
  // The reply stays in force until the next call. Leaving out the location clears an earlier one,
  // and no Location header is then sent.
  void reply(int status, std::string body, std::string location = {}) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
    location_ = std::move(location);
  }
  // Hands over the record and empties it, so a second call shows just what arrived in between.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return std::exchange(requests_, {});
  }

 private:
  std::mutex mutex_;
  int status_ = 200;
  std::string body_, location_;
  std::vector<std::string> requests_;
  // Declared last, so that it is built after the members its handlers use and destroyed before
  // them.
  testing::HttpPeer http_;
};

TEST(IdpClient, RepliesBecomeResults) {
  TokenPeer peer;
  IdpClient idp(peer.base() + "/realms/nuvrek", "nuvrek-launcher");
  const std::string refusal = R"({"error":"invalid_grant","error_description":"Token is not active"})";
  // Status and body decide together: the same refusal body is a refusal at 400 but Malformed at
  // 403, and a 400 counts as a refusal here only when the body is an object whose error is a
  // string.
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> refused;  // else Malformed with this detail
    std::string detail;
  } cases[] = {
      {400, refusal, "invalid_grant", ""},
      {401, R"({"error":"unauthorized_client"})", "unauthorized_client", ""},
      {403, refusal, std::nullopt, "token endpoint returned 403 Forbidden"},
      {500, refusal, std::nullopt, "token endpoint returned 500 Internal Server Error"},
      {503, "{}", std::nullopt, "token endpoint returned 503 Service Unavailable"},
      {599, "{}", std::nullopt, "token endpoint returned 599 <unknown status code>"},
      {400, R"({"error":5})", std::nullopt, "token endpoint returned 400 Bad Request"},
      {400, R"(["invalid_grant"])", std::nullopt, "token endpoint returned 400 Bad Request"},
      {400, "<html>SECRET-BODY</html>", std::nullopt, "error decoding response body"},
      {200, "SECRET-BODY", std::nullopt, "error decoding response body"},
      {200, R"({"access_token":"SECRET-BODY"})", std::nullopt, "missing field `expires_in`"},
      {200, R"({"access_token":"a","expires_in":"SECRET-BODY"})", std::nullopt, "invalid type: string, expected i64"},
  };
  for (const auto& c : cases) {
    peer.reply(c.status, c.body);
    auto r = idp.refresh("rt");
    ASSERT_FALSE(r.ok()) << c.status << " " << c.body;
    if (c.refused) {
      EXPECT_EQ(r.error(), OidcError::refused(*c.refused));
    } else {
      EXPECT_EQ(r.error().kind, OidcError::Kind::Malformed) << r.error().log_text();
      // Compared as a prefix, so the detail may go on after the expected words; the check below
      // keeps the reply's own text out of the log.
      EXPECT_TRUE(r.error().detail.starts_with(c.detail)) << r.error().detail;
      EXPECT_EQ(r.error().log_text().find("SECRET"), std::string::npos) << r.error().log_text();
    }
  }
  // The extra token_type field does not stop the reply from being read.
  peer.reply(200, R"({"access_token":"a","expires_in":300,"token_type":"Bearer"})");
  auto ok = idp.refresh("rt");
  ASSERT_OK(ok);
  EXPECT_EQ(ok->expires_in, 300);
  EXPECT_FALSE(ok->id_token);  // read here; refused later, at adoption
}

TEST(IdpClient, FormPostsInOrder) {
  TokenPeer peer;
  peer.reply(200, R"({"access_token":"a","expires_in":1})");
  const std::string form = "application/x-www-form-urlencoded";
  // The space in the client id shows the form encoding: it is posted as "+", while the real "+" in
  // v+2 becomes %2B.
  IdpClient idp(peer.base() + "/realms/nuvrek", "nuvrek launcher");
  ASSERT_OK(idp.exchange_code("c/1", "v+2", "http://127.0.0.1:4711/callback"));
  ASSERT_OK(idp.refresh("r=3"));
  // Its post must have arrived by the time the call returns, because the record is read straight
  // after.
  idp.logout("r=3");
  EXPECT_EQ(
      peer.requests(),
      (std::vector<std::string>{
          "/realms/nuvrek/protocol/openid-connect/token " + form +
              " grant_type=authorization_code&client_id=nuvrek+launcher&code=c%2F1&code_verifier=v%2B2"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A4711%2Fcallback",
          "/realms/nuvrek/protocol/openid-connect/token " + form +
              " grant_type=refresh_token&client_id=nuvrek+launcher&refresh_token=r%3D3",
          "/realms/nuvrek/protocol/openid-connect/logout " + form + " client_id=nuvrek+launcher&refresh_token=r%3D3",
      }));
  // The issuer is used as configured: a trailing "/" stays.
  IdpClient slash(peer.base() + "/realms/nuvrek/", "c");
  // The earlier read emptied the record, so this post is at index 0.
  ASSERT_OK(slash.refresh("r"));
  EXPECT_TRUE(peer.requests().at(0).starts_with("/realms/nuvrek//protocol/openid-connect/token "));
}

TEST(IdpClient, FollowsNoRedirectAndReportsTransportFailures) {
  TokenPeer peer;
  IdpClient idp(peer.base() + "/realms/nuvrek", "c");
  for (int status : {301, 302, 307, 308}) {
    // A 307 or 308 asks for the same post again at the new address, which is the route that would
    // record it.
    peer.reply(status, "{}", peer.base() + "/elsewhere");
    auto r = idp.refresh("rt");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().detail.starts_with("token endpoint returned " + std::to_string(status))) << r.error().detail;
  }
  for (const auto& seen : peer.requests()) EXPECT_NE(seen, "elsewhere");

  // An address where no server is expected to listen, a text that is no URL, and an empty issuer
  // all end as Malformed with some detail, not as a refusal by the provider.
  for (const char* issuer : {"http://127.0.0.1:1/realms/nuvrek", "not a url", ""}) {
    IdpClient nowhere(issuer, "c");
    auto r = nowhere.refresh("rt");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, OidcError::Kind::Malformed);
    EXPECT_FALSE(r.error().detail.empty());
    nowhere.logout("rt");  // reports nothing, whatever happens
  }
}

}  // namespace
}  // namespace nuvrek
