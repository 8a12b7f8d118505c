// The local bridge over real HTTP on 127.0.0.1: every route with no, wrong and right secrets,
// the body's own rejections, oversize bodies in both framings, routing, and how the server
// starts and stops.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launch/bridge_server.hpp"
#include "support/raw_http.hpp"

namespace nuvrek {
namespace {

using namespace std::chrono_literals;
using testing::RawReply;
using testing::send_raw;

// Chosen per case and read by both FakeHost calls: Normal succeeds, the other two give the
// matching HostError. The same mode yields different replies by route, such as 502
// identity_unavailable for the session and 502 checkout_unavailable for the checkout.
enum class HostMode { Normal, SignedOut, Unavailable };

// The host behind the bridge in these tests. The bridge calls session() and checkout() from its
// own threads while the test thread sets the mode or holds a call, so all state sits behind
// mutex_.
class FakeHost final : public BridgeHost {
 public:
  // The call is counted before it can block, which lets wait_entered() see a request that is still
  // held. The mode is read after the wait, so a mode set during a hold decides the answer.
  Result<BridgeIdentity, HostError> session() override {
    std::unique_lock lock(mutex_);
    ++session_calls_;
    entered_.notify_all();
    // Waiting gives up the mutex, so release() can take it while a call is parked here. With hold_
    // false the predicate passes at once and nothing blocks.
    released_.wait(lock, [this] { return !hold_; });
    if (mode_ == HostMode::SignedOut) return Err{HostError::signed_out()};
    // The detail text must stay out of the reply: the routes test compares the whole body with
    // {"error":"identity_unavailable"}.
    if (mode_ == HostMode::Unavailable) return Err{HostError::unavailable("secret detail: provider down")};
    // The quotes inside the name make the bridge escape it in its JSON; IDENTITY holds the escaped
    // form.
    return BridgeIdentity{"header.payload.sig", "sub-7", "Pilot \"Seven\""};
  }
  Status<HostError> checkout(std::string_view game, std::string_view product) override {
    std::lock_guard lock(mutex_);
    // Recorded before the mode is looked at, so a checkout that ends in 409 or 502 still shows
    // that it reached the host.
    checkouts_.emplace_back(std::string(game) + "/" + std::string(product));
    // The launcher's checkout reports a signed-out player as unavailable; this host can say
    // either, so that both of the bridge's answers are seen.
    if (mode_ == HostMode::SignedOut) return Err{HostError::signed_out()};
    if (mode_ == HostMode::Unavailable) return Err{HostError::unavailable("You're signed out. Sign in to continue.")};
    return Ok{};
  }

  void set_mode(HostMode m) {
    std::lock_guard lock(mutex_);
    mode_ = m;
  }
  // Affects session() calls alone; checkout() does not wait. A held call stays blocked until
  // release(), so a test that holds must release before it waits for the reply.
  void hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void release() {
    {
      // The flag changes under the lock, or a call between testing hold_ and going to sleep could
      // miss the notification and stay blocked.
      std::lock_guard lock(mutex_);
      hold_ = false;
    }
    released_.notify_all();
  }
  // Returns once a session call has arrived, whether or not it is held. The count is not reset, so
  // after an earlier session request on the same host this returns at once. There is no time
  // limit.
  void wait_entered() {
    std::unique_lock lock(mutex_);
    entered_.wait(lock, [this] { return session_calls_ > 0; });
  }
  // Hands over the list and leaves it empty, so the next reading holds just what came after this
  // one.
  std::vector<std::string> take_checkouts() {
    std::lock_guard lock(mutex_);
    return std::exchange(checkouts_, {});
  }
  int session_calls() {
    std::lock_guard lock(mutex_);
    return session_calls_;
  }

 private:
  std::mutex mutex_;
  // Two conditions for two directions: entered_ wakes the test when a call arrives, released_
  // wakes held calls in the bridge's threads.
  std::condition_variable entered_, released_;
  HostMode mode_ = HostMode::Normal;
  bool hold_ = false;
  int session_calls_ = 0;
  // Entries of the form game/product, in order of arrival, for example "quenthara/quenthara.gold".
  std::vector<std::string> checkouts_;
};

// Gives each test a new bridge and a new host, since the framework builds a new fixture object per
// test. Requests go through send(), which puts the running bridge's secret into the text.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The game name is also the prefix that product ids are held to: "quenthara." passes, while
    // "quenthara" and "other.gold" get 403.
    auto started = BridgeServer::start("quenthara", host_);
    ASSERT_TRUE(started.ok()) << started.error();
    server_ = std::move(started).value();
  }
  void TearDown() override {
    // A failed assertion in SetUp leaves server_ null, and TearDown still runs after it.
    if (!server_) return;
    // Stop comes before the wait, because the wait is for the server's end. A test may already
    // have made both calls, so both have to accept being repeated.
    server_->stop();
    server_->wait_ended();
  }

  // The secret with its last character changed: right length, wrong value.
  std::string wrong_secret() const {
    std::string s = server_->secret();
    // Two candidates guarantee a change whatever the secret ends in: a final 'A' becomes 'B' and
    // any other character becomes 'A'.
    s.back() = s.back() == 'A' ? 'B' : 'A';
    return s;
  }
  // {S} becomes the secret and {W} the wrong secret.
  std::string fill(std::string text) const {
    // Each search starts again from the front and stops when the mark is gone. That ends because a
    // secret has no braces in its alphabet, so an inserted value cannot form a new mark.
    for (auto [mark, value] : {std::pair<std::string, std::string>{"{S}", server_->secret()}, {"{W}", wrong_secret()}})
      for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
    return text;
  }
  RawReply send(const std::string& request) { return send_raw(server_->port(), fill(request)); }

  // Created with the fixture, before SetUp hands it to the bridge. The test keeps its own
  // reference to set modes and read what arrived.
  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
  std::shared_ptr<BridgeServer> server_;
};

// Each line in `headers` must bring its own \r\n; the last \r\n here is the blank line that ends
// the head.
std::string get(const std::string& path, const std::string& headers = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}
// The length is computed before fill() runs, so {S} and {W} belong in the headers. A mark replaced
// inside the body would make Content-Length wrong.
std::string post(const std::string& path, const std::string& headers, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
// RIGHT and WRONG are templates that mean something only after fill(). A test without the fixture
// has to build its header from the secret itself.
const std::string RIGHT = "Authorization: Bearer {S}\r\n";
const std::string WRONG = "Authorization: Bearer {W}\r\n";
const std::string JSON = "Content-Type: application/json\r\n";
const std::string GOLD = R"({"product_id":"quenthara.gold"})";

// Compared as a string, so the order of the members and the lack of spaces count as well as the
// values.
const std::string IDENTITY = R"({"id_token":"header.payload.sig","subject":"sub-7","display_name":"Pilot \"Seven\""})";
const std::string UNAUTHORIZED = R"({"error":"unauthorized"})";

// One row of the routes table: the request, the host's mode while it runs, and what must be seen
// in the reply and at the host.
struct Case {
  const char* name;
  std::string request;
  HostMode mode;
  int status;
  std::string body;      // the exact body; "-" for a plain-text explanation of the server's own
  std::string checkout;  // what reached the host's checkout ("" for nothing)
};

// One bridge serves the whole table, one request after another, so a case that upset the server
// would show in the cases after it.
TEST_F(BridgeTest, RoutesAnswerEachCaseWithItsStatusAndBody) {
  const std::string N = "";  // no Authorization header
  // The rows also fix the order of the checks. A wrong media type gives 415 and a bad JSON body
  // 400 or 422 even without a secret; then comes the secret (401), then the product prefix (403),
  // and the host last. A missing content type differs: 401 with a wrong secret, 400 with the right
  // one. In the chunked row, sizes are hexadecimal: 5 and 1a (26) bytes make the 31 of GOLD.
  const std::vector<Case> cases = {
      // GET /v1/session
      {"session without secret", get("/v1/session"), HostMode::Normal, 401, UNAUTHORIZED, ""},
      {"session with wrong last character", get("/v1/session", WRONG), HostMode::Normal, 401, UNAUTHORIZED, ""},
      {"session with right secret", get("/v1/session", RIGHT), HostMode::Normal, 200, IDENTITY, ""},
      {"session, query ignored", get("/v1/session?x=1", RIGHT), HostMode::Normal, 200, IDENTITY, ""},
      {"lower-case bearer", get("/v1/session", "Authorization: bearer {S}\r\n"), HostMode::Normal, 401, UNAUTHORIZED,
       ""},
      {"two spaces", get("/v1/session", "Authorization: Bearer  {S}\r\n"), HostMode::Normal, 401, UNAUTHORIZED, ""},
      {"secret with a character more", get("/v1/session", "Authorization: Bearer {S}x\r\n"), HostMode::Normal, 401,
       UNAUTHORIZED, ""},
      {"secret alone", get("/v1/session", "Authorization: {S}\r\n"), HostMode::Normal, 401, UNAUTHORIZED, ""},
      {"empty header", get("/v1/session", "Authorization:\r\n"), HostMode::Normal, 401, UNAUTHORIZED, ""},
      {"a byte outside visible ASCII", get("/v1/session", "Authorization: Bearer \x01{S}\r\n"), HostMode::Normal, 401,
       UNAUTHORIZED, ""},
      {"first header wrong, second right", get("/v1/session", WRONG + RIGHT), HostMode::Normal, 401, UNAUTHORIZED, ""},
      {"first header right, second wrong", get("/v1/session", RIGHT + WRONG), HostMode::Normal, 200, IDENTITY, ""},
      {"header name in another case", get("/v1/session", "authorization: Bearer {S}\r\n"), HostMode::Normal, 200,
       IDENTITY, ""},
      {"session signed out", get("/v1/session", RIGHT), HostMode::SignedOut, 409, R"({"error":"signed_out"})", ""},
      {"session unavailable", get("/v1/session", RIGHT), HostMode::Unavailable, 502,
       R"({"error":"identity_unavailable"})", ""},
      {"signed out, wrong secret", get("/v1/session", WRONG), HostMode::SignedOut, 401, UNAUTHORIZED, ""},

      // POST /v1/checkout: the secret
      {"checkout without secret", post("/v1/checkout", JSON, GOLD), HostMode::Normal, 401, UNAUTHORIZED, ""},
      {"checkout with wrong secret", post("/v1/checkout", JSON + WRONG, GOLD), HostMode::Normal, 401, UNAUTHORIZED, ""},
      {"checkout with right secret", post("/v1/checkout", JSON + RIGHT, GOLD), HostMode::Normal, 202,
       R"({"status":"opened"})", "quenthara/quenthara.gold"},
      // the body's shapes
      {"other members skipped",
       post("/v1/checkout", JSON + RIGHT, R"({"note":[1,{"a":null}],"product_id":"quenthara.gold"})"), HostMode::Normal,
       202, R"({"status":"opened"})", "quenthara/quenthara.gold"},
      {"array of one string", post("/v1/checkout", JSON + RIGHT, R"(["quenthara.gold"])"), HostMode::Normal, 202,
       R"({"status":"opened"})", "quenthara/quenthara.gold"},
      {"the prefix alone", post("/v1/checkout", JSON + RIGHT, R"({"product_id":"quenthara."})"), HostMode::Normal, 202,
       R"({"status":"opened"})", "quenthara/quenthara."},
      {"no dot", post("/v1/checkout", JSON + RIGHT, R"({"product_id":"quenthara"})"), HostMode::Normal, 403,
       R"({"error":"not_this_game"})", ""},
      {"other case", post("/v1/checkout", JSON + RIGHT, R"({"product_id":"Quenthara.gold"})"), HostMode::Normal, 403,
       R"({"error":"not_this_game"})", ""},
      {"prefix without dot", post("/v1/checkout", JSON + RIGHT, R"({"product_id":"quentharagold"})"), HostMode::Normal,
       403, R"({"error":"not_this_game"})", ""},
      {"another game's product", post("/v1/checkout", JSON + RIGHT, R"({"product_id":"other.gold"})"), HostMode::Normal,
       403, R"({"error":"not_this_game"})", ""},
      {"not this game, wrong secret", post("/v1/checkout", JSON + WRONG, R"({"product_id":"other.gold"})"),
       HostMode::Normal, 401, UNAUTHORIZED, ""},
      {"checkout signed out", post("/v1/checkout", JSON + RIGHT, GOLD), HostMode::SignedOut, 409,
       R"({"error":"signed_out"})", "quenthara/quenthara.gold"},
      {"checkout unavailable", post("/v1/checkout", JSON + RIGHT, GOLD), HostMode::Unavailable, 502,
       R"({"error":"checkout_unavailable"})", "quenthara/quenthara.gold"},
      // media types
      {"no content type, right secret", post("/v1/checkout", RIGHT, GOLD), HostMode::Normal, 400,
       R"({"error":"bad_request"})", ""},
      {"no content type, wrong secret", post("/v1/checkout", WRONG, GOLD), HostMode::Normal, 401, UNAUTHORIZED, ""},
      {"text/plain without secret", post("/v1/checkout", "Content-Type: text/plain\r\n", GOLD), HostMode::Normal, 415,
       "-", ""},
      {"text/plain with right secret", post("/v1/checkout", "Content-Type: text/plain\r\n" + RIGHT, GOLD),
       HostMode::Normal, 415, "-", ""},
      {"application/jsonx", post("/v1/checkout", "Content-Type: application/jsonx\r\n" + RIGHT, GOLD), HostMode::Normal,
       415, "-", ""},
      {"suffix +json with parameters",
       post("/v1/checkout", "Content-Type: application/vnd.game+json; charset=utf-8\r\n" + RIGHT, GOLD),
       HostMode::Normal, 202, R"({"status":"opened"})", "quenthara/quenthara.gold"},
      {"media type in capitals", post("/v1/checkout", "Content-Type: Application/JSON\r\n" + RIGHT, GOLD),
       HostMode::Normal, 202, R"({"status":"opened"})", "quenthara/quenthara.gold"},
      // bodies that are not JSON (400) or JSON of the wrong shape (422), also without a secret
      {"product id a number", post("/v1/checkout", JSON, R"({"product_id": 5})"), HostMode::Normal, 422, "-", ""},
      {"product id missing", post("/v1/checkout", JSON + RIGHT, R"({"product":"quenthara.gold"})"), HostMode::Normal,
       422, "-", ""},
      {"product id twice",
       post("/v1/checkout", JSON + RIGHT, R"({"product_id":"quenthara.a","product_id":"quenthara.b"})"),
       HostMode::Normal, 422, "-", ""},
      {"empty array", post("/v1/checkout", JSON + RIGHT, "[]"), HostMode::Normal, 422, "-", ""},
      {"array of a number", post("/v1/checkout", JSON + RIGHT, "[5]"), HostMode::Normal, 422, "-", ""},
      {"a string", post("/v1/checkout", JSON + RIGHT, R"("quenthara.gold")"), HostMode::Normal, 422, "-", ""},
      {"array of two strings", post("/v1/checkout", JSON + RIGHT, R"(["quenthara.gold","x"])"), HostMode::Normal, 400,
       "-", ""},
      {"cut short", post("/v1/checkout", JSON, R"({"product_id":"quenthara.gold")"), HostMode::Normal, 400, "-", ""},
      {"trailing text", post("/v1/checkout", JSON + RIGHT, GOLD + " x"), HostMode::Normal, 400, "-", ""},
      {"empty body", post("/v1/checkout", JSON + RIGHT, ""), HostMode::Normal, 400, "-", ""},
      {"trailing white space", post("/v1/checkout", JSON + RIGHT, GOLD + " \r\n\t"), HostMode::Normal, 202,
       R"({"status":"opened"})", "quenthara/quenthara.gold"},
      {"chunked body",
       "POST /v1/checkout HTTP/1.1\r\nHost: x\r\n" + JSON + RIGHT +
           "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"pro\r\n1a\r\nduct_id\":\"quenthara.gold\"}\r\n0\r\n\r\n",
       HostMode::Normal, 202, R"({"status":"opened"})", "quenthara/quenthara.gold"},

      // routing: 404 elsewhere, 405 for other methods, no body
      {"unknown path", get("/v1/identity", RIGHT), HostMode::Normal, 404, "", ""},
      {"trailing slash", get("/v1/session/", RIGHT), HostMode::Normal, 404, "", ""},
      {"post to session", post("/v1/session", JSON + RIGHT, GOLD), HostMode::Normal, 405, "", ""},
      {"get checkout", get("/v1/checkout", RIGHT), HostMode::Normal, 405, "", ""},
      {"delete checkout", "DELETE /v1/checkout HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", HostMode::Normal, 405,
       "", ""},
      {"options session", "OPTIONS /v1/session HTTP/1.1\r\nHost: x\r\n\r\n", HostMode::Normal, 405, "", ""},
      {"trace session", "TRACE /v1/session HTTP/1.1\r\nHost: x\r\n\r\n", HostMode::Normal, 405, "", ""},
      {"post elsewhere", post("/v1/other", JSON + RIGHT, GOLD), HostMode::Normal, 404, "", ""},
      {"chunked body elsewhere",
       "PUT /v1/other HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", HostMode::Normal,
       404, "", ""},
      {"head session", "HEAD /v1/session HTTP/1.1\r\nHost: x\r\n" + RIGHT + "\r\n", HostMode::Normal, 200, "", ""},
  };
  for (const Case& c : cases) {
    // Expectations do not stop the loop, so a failure needs the case's name to be traced to its
    // row.
    SCOPED_TRACE(c.name);
    host_->set_mode(c.mode);
    const RawReply r = send(c.request);
    EXPECT_EQ(r.status, c.status) << r.raw;
    if (c.body == "-") {
      // rfind with position 0 tests for a prefix, so a parameter such as a charset after
      // text/plain is accepted.
      EXPECT_EQ(r.header("content-type").rfind("text/plain", 0), 0u) << r.raw;
      EXPECT_FALSE(r.body.empty());
    } else {
      EXPECT_EQ(r.body, c.body);
      // Rows with an empty body (404, 405 and HEAD) make no demand on the content type.
      if (!c.body.empty()) {
        EXPECT_EQ(r.header("content-type"), "application/json");
      }
    }
    // HTTP requires a 405 reply to list the permitted methods in Allow.
    if (c.status == 405) {
      EXPECT_TRUE(r.has_header("allow"));
    }
    // Without these headers a browser does not let a page from another origin read the reply.
    for (const auto& [name, value] : r.headers) EXPECT_NE(name.rfind("access-control-", 0), 0u) << name;
    // One request a connection: the server says so and closes it.
    if (r.status != 0) {
      EXPECT_EQ(r.header("connection"), "close");
    }
    // Taken in every round, also where nothing is expected, so that a stray checkout is blamed on
    // the case that caused it.
    const auto checkouts = host_->take_checkouts();
    if (c.checkout.empty()) {
      EXPECT_TRUE(checkouts.empty());
    } else {
      EXPECT_EQ(checkouts, std::vector<std::string>{c.checkout});
    }
  }
}

TEST_F(BridgeTest, BodiesOverTwoMebibytesAre413InEveryFramingAndTheLimitItselfPasses) {
  // A valid body padded with white space to exactly the limit is read.
  std::string at_limit = GOLD;
  // Pads the 31 bytes of GOLD with spaces. White space after a JSON value is legal, so size is the
  // one thing under test.
  at_limit.resize(BRIDGE_BODY_LIMIT, ' ');
  auto r = send(post("/v1/checkout", JSON + RIGHT, at_limit));
  EXPECT_EQ(r.status, 202) << r.raw.substr(0, 200);

  // One byte past the limit and blank throughout. This is not JSON, so a 413 in place of a 400
  // shows that size is judged before the content.
  const std::string over(BRIDGE_BODY_LIMIT + 1, ' ');
  r = send(post("/v1/checkout", JSON + RIGHT, over));
  EXPECT_EQ(r.status, 413) << r.raw.substr(0, 200);
  r = send(post("/v1/checkout", JSON, over));  // the limit comes before the secret
  EXPECT_EQ(r.status, 413) << r.raw.substr(0, 200);

  // Chunked, 3 MiB in 64 KiB chunks: the server's length limit alone would let this through.
  std::string chunked =
      "POST /v1/checkout HTTP/1.1\r\nHost: x\r\n" + JSON + RIGHT + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string piece(64 * 1024, ' ');
  // Chunk sizes are hexadecimal: 10000 is 65,536, the length of `piece`, and 48 such chunks make 3
  // MiB.
  for (int i = 0; i < 48; ++i) chunked += "10000\r\n" + piece + "\r\n";
  chunked += "0\r\n\r\n";
  r = send(chunked);
  EXPECT_EQ(r.status, 413) << r.raw.substr(0, 200);

  EXPECT_EQ(host_->take_checkouts().size(), 1u);  // only the body at the limit got through
}

TEST_F(BridgeTest, ListensOnlyOn127001WithAFreshSecretPerBridge) {
  EXPECT_EQ(server_->address(), "127.0.0.1:" + std::to_string(server_->port()));
  // 43 characters is what 32 bytes take in unpadded base64url: 256 bits at 6 a character, rounded
  // up. The next check holds the secret to that alphabet.
  EXPECT_EQ(server_->secret().size(), 43u);
  EXPECT_EQ(server_->secret().find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // Another loopback address on the same port is not served.
  const int other = testing::connect_loopback(server_->port(), "127.0.0.2");
  EXPECT_EQ(other, -1);
  if (other >= 0) ::close(other);

  // A second bridge for the same game and host runs beside the first, so the two ports are
  // compared while both are in use.
  auto second = BridgeServer::start("quenthara", host_);
  ASSERT_TRUE(second.ok());
  EXPECT_NE((*second)->secret(), server_->secret());
  EXPECT_NE((*second)->port(), server_->port());
  (*second)->stop();
  (*second)->wait_ended();
}

TEST_F(BridgeTest, AStoppedBridgeRefusesNewConnectionsAndFinishesTheRequestInProgress) {
  // The hold must be in place before the request is sent, or the request could finish before
  // stop() is called.
  host_->hold();
  // Sent from another thread, because send() does not return until the reply is in and that waits
  // for release().
  auto in_flight = std::async(std::launch::async, [&] { return send(get("/v1/session", RIGHT)); });
  // Without this wait, stop() could come before the bridge has taken the request, and the test
  // would no longer cover one in progress.
  host_->wait_entered();
  server_->stop();  // returns at once although a request is in progress
  // An expectation and not an assertion: leaving the test here would skip release(), and the
  // destructor of the future would then wait on a request that is still held.
  EXPECT_EQ(testing::connect_loopback(server_->port()), -1);
  host_->release();
  const RawReply r = in_flight.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, IDENTITY);
  server_->wait_ended();
}

TEST(BridgeLifetime, StoppingRightAfterTheStartAlwaysEndsTheServer) {
  auto host = std::make_shared<FakeHost>();
  // Repeated because the outcome depends on timing: stop() may land before the server's threads
  // are fully running, and a single round could miss that.
  for (int i = 0; i < 50; ++i) {
    auto started = BridgeServer::start("quenthara", host);
    ASSERT_TRUE(started.ok());
    auto server = std::move(started).value();
    const auto port = server->port();
    server->stop();
    server->wait_ended();
    EXPECT_EQ(testing::connect_loopback(port), -1);
  }
}

TEST(BridgeLifetime, ReleasingTheHandleStopsTheBridge) {
  auto handle = start_bridge("quenthara", std::make_shared<FakeHost>());
  ASSERT_TRUE(handle.ok()) << handle.error();
  const std::string address = handle->address();
  ASSERT_EQ(address.rfind("127.0.0.1:", 0), 0u);
  const auto port = static_cast<std::uint16_t>(std::stoi(address.substr(10)));
  // Shows that the bridge was serving before the release; otherwise the refused connection below
  // would prove nothing. No fixture fills marks here, so the header carries the handle's own
  // secret.
  EXPECT_EQ(send_raw(port, get("/v1/session", "Authorization: Bearer " + handle->secret() + "\r\n")).status, 200);
  { auto released = std::move(handle).value(); }
  // Checked straight after the handle's destructor, with no retry, so the port must be closed by
  // the time that destructor returns.
  EXPECT_EQ(testing::connect_loopback(port), -1);
}

TEST_F(BridgeTest, IdleConnectionsDoNotHoldTheBridge) {
  // More silent connections than the bridge has threads; a real request still gets its answer.
  std::vector<int> idle;
  for (int i = 0; i < 12; ++i) idle.push_back(testing::connect_loopback(server_->port()));
  const auto started = std::chrono::steady_clock::now();
  const RawReply r = send(get("/v1/session", RIGHT));
  EXPECT_EQ(r.status, 200);
  // A generous bound that tells an answer from a hang; it is not a target for speed.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  // A connection that asks for keep-alive still carries one request only.
  const int fd = testing::connect_loopback(server_->port());
  // HTTP/1.1 connections persist unless told otherwise, so two requests in a row on one connection
  // need no extra header.
  const std::string two = fill(get("/v1/session", RIGHT) + get("/v1/session", RIGHT));
  ::send(fd, two.data(), two.size(), MSG_NOSIGNAL);
  std::string raw;
  char buf[4096];
  // Reads until the server closes the connection (0) or resets it (-1). A server that kept it open
  // would leave this loop waiting.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_EQ(testing::parse_reply(raw).status, 200);
  // The search starts at 1 to pass over the status line of the first reply, which begins at 0.
  EXPECT_EQ(raw.find("HTTP/1.1", 1), std::string::npos) << "a second reply on one connection";
  for (int f : idle) ::close(f);
}

// Whether the bridge has let go of a client's connection: closed it, reset it or answered.
bool let_go(int fd) {
  pollfd p{fd, POLLIN, 0};
  // A zero timeout makes this a glance, not a wait. Closing and replies both show as readable, and
  // poll reports errors and hang-ups unasked. Nothing is read, so asking again gives the same
  // answer.
  return ::poll(&p, 1, 0) > 0;
}

TEST_F(BridgeTest, ClientsSendingAByteASecondNeitherDelayTheGameNorKeepTheirConnections) {
  using Clock = std::chrono::steady_clock;
  // One slow client and its progress. `held` stays empty while the connection is open and is set
  // once, when the bridge is first seen to have let go.
  struct Slow {
    int fd;
    std::string bytes;  // its request, sent a byte a second after the first `sent`
    std::size_t sent;
    Clock::time_point connected;
    std::optional<Clock::duration> held;  // how long it kept its connection
  };
  // Each kind 24 times: its request head a byte at a time; a whole head without the secret, then
  // its body a byte at a time.
  std::vector<Slow> slow;
  for (int i = 0; i < 48; ++i) {
    const bool body = i % 2 == 1;
    const std::string bytes = body ? post("/v1/checkout", JSON, GOLD) : get("/v1/session");
    // For the body kind this is the whole head plus the first byte of the 31 in GOLD; for the
    // other kind it is the first byte of the head.
    const std::size_t first = body ? bytes.size() - GOLD.size() + 1 : 1;
    const int fd = testing::connect_loopback(server_->port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, bytes.data(), first, MSG_NOSIGNAL), static_cast<ssize_t>(first));
    slow.push_back({fd, bytes, first, Clock::now(), std::nullopt});
  }
  // Started after all 48 slow clients are connected, so the game's request has to get past them.
  auto game = std::async(std::launch::async, [&] { return send(get("/v1/session", RIGHT)); });
  // Closed before `game` is waited for, so that a bridge that never answers still lets it end.
  struct Closer {
    std::vector<Slow>& slow;
    // Locals are destroyed in reverse order, so declaring this object after `game` closes the
    // sockets before the future's destructor waits.
    ~Closer() {
      for (const Slow& c : slow) ::close(c.fd);
    }
  } closer{slow};

  std::optional<RawReply> answer;
  std::size_t held_at_answer = 0;
  for (int tick = 0; tick < 400; ++tick) {  // 20 s at most
    // A future from std::async gives its value once, so `!answer` must be tested first to keep a
    // used future from being asked again.
    if (!answer && game.wait_for(0s) == std::future_status::ready) {
      answer = game.get();
      held_at_answer = 0;
      // Counted in the same tick that notices the answer, before later time limits can change the
      // picture. Each connection still held adds 1.
      for (const Slow& c : slow) held_at_answer += !let_go(c.fd);
    }
    std::size_t held = 0;
    for (Slow& c : slow) {
      if (c.held) continue;
      // Tested before sending, so a client that has been let go sends nothing more and its time is
      // taken within about a tick.
      if (let_go(c.fd)) {
        c.held = Clock::now() - c.connected;
        continue;
      }
      ++held;
      // Every 20th tick of 50 ms is one byte a second, at most 20 more bytes in the run. The head
      // is 45 bytes and the body 31, so neither request can complete and the bridge has to end
      // them by its own limit. MSG_NOSIGNAL turns a write to a closed connection into an error
      // instead of a fatal signal.
      if (tick % 20 == 0 && c.sent < c.bytes.size()) c.sent += ::send(c.fd, &c.bytes[c.sent], 1, MSG_NOSIGNAL) == 1;
    }
    // Both conditions are needed: the answer alone would end the loop before the slow clients'
    // times are known.
    if (answer && held == 0) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(answer) << "the game's request got no answer";
  EXPECT_EQ(answer->status, 200);
  // All 48 must still have been connected when the answer came, which shows that the game did not
  // have to wait for their time limit.
  EXPECT_EQ(held_at_answer, slow.size()) << "the game was answered only once slow clients had been let go";
  // The whole request has a time limit, not each byte: none of them keeps its connection for long.
  for (const Slow& c : slow) {
    ASSERT_TRUE(c.held) << "a slow client still holds its connection after 20 s: " << c.bytes.substr(0, 4);
    EXPECT_LT(*c.held, 10s);
  }
}

TEST(BridgeRequest, BearerCheckTakesOnlyTheExactForm) {
  // As long as a real secret, so the cases below differ from it just in the way each one means to.
  const std::string secret(43, 'k');
  EXPECT_TRUE(check_bearer("Bearer " + secret, secret));
  EXPECT_FALSE(check_bearer(std::nullopt, secret));
  EXPECT_FALSE(check_bearer("Bearer " + secret + " ", secret));
  EXPECT_FALSE(check_bearer("Bearer\t" + secret, secret));
  EXPECT_FALSE(check_bearer("Bearer " + secret.substr(1), secret));
  // Cutting one character and adding one byte restores the length of 43, so the refusal must come
  // from the content and not the length. The byte is outside ASCII, negative where char is signed.
  EXPECT_FALSE(check_bearer("Bearer " + secret.substr(1) + "\x80", secret));
}

}  // namespace
}  // namespace nuvrek
