// The loopback listener against real sockets: what each request gets, what the wait gives back,
// and that the port is closed once the wait has ended.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "identity/loopback.hpp"
#include "support/ok.hpp"
#include "support/raw_http.hpp"

namespace nuvrek {
namespace {

using namespace std::chrono_literals;

// Sends the bytes, closes the sending side when asked, and reads the reply to its end.
std::string roundtrip(std::uint16_t port, std::string_view request, bool close_send = false) {
  const int fd = testing::connect_loopback(port);
  if (fd < 0) return "<refused>";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  if (close_send) ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return reply;
}

const std::string NOT_FOUND = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

struct Waiting {
  std::uint16_t port;
  std::future<Result<QueryMap, IoError>> result;
};

Waiting start(std::chrono::milliseconds limit = 20s) {
  auto bound = bind_loopback();
  EXPECT_OK(bound);
  const auto port = bound->port();
  return {port, std::async(std::launch::async, [l = std::move(bound).value(), limit]() mutable {
            return wait_for_callback(std::move(l), limit);
          })};
}

TEST(Loopback, Pages) {
  EXPECT_EQ(SIGNED_IN_PAGE.size(), 545u);
  EXPECT_NE(SIGNED_IN_PAGE.find("<title>Signed in</title>"), std::string_view::npos);
  EXPECT_NE(SIGNED_IN_PAGE.find("<h1>You're signed in</h1>"), std::string_view::npos);
  EXPECT_NE(SIGNED_IN_PAGE.find("You can close this tab and return to the <b>NUVREK Games</b> launcher."),
            std::string_view::npos);
  EXPECT_NE(NOT_SIGNED_IN_PAGE.find("<title>Not signed in</title>"), std::string_view::npos);
  EXPECT_NE(NOT_SIGNED_IN_PAGE.find("<h1>You're not signed in</h1>"), std::string_view::npos);
  EXPECT_NE(NOT_SIGNED_IN_PAGE.find("<p>Sign-in was cancelled or refused. You can close this tab and try again in the "
                                    "<b>NUVREK Games</b> launcher.</p>"),
            std::string_view::npos);
  EXPECT_EQ(NOT_SIGNED_IN_PAGE.find("You're signed in"), std::string::npos);
}

TEST(Loopback, CallbackRequests) {
  struct Case {
    std::string request;
    QueryMap query;
    const std::string& page = SIGNED_IN_PAGE;
  } cases[] = {
      {"GET /callback?code=abc&state=xyz HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n",
       {{"code", "abc"}, {"state", "xyz"}}},
      {"GET /callback HTTP/1.1\r\n\r\n", {}},
      {"GET /callback?state=a&state=b&&x HTTP/1.1\r\n\r\n", {{"state", "b"}, {"x", ""}}},
      {"GET /callback?code=a%2Bb+c HTTP/1.1\r\n\r\n", {{"code", "a+b c"}}},
      {"GET /x/../callback?code=1 HTTP/1.1\r\n\r\n", {{"code", "1"}}},
      {"GET /callback?code=%FF HTTP/1.1\r\n\r\n", {{"code", "\xEF\xBF\xBD"}}},
      // The provider's refusal, or the player's cancel there: the tab says nobody is signed in.
      {"GET /callback?error=access_denied&state=xyz HTTP/1.1\r\n\r\n",
       {{"error", "access_denied"}, {"state", "xyz"}},
       NOT_SIGNED_IN_PAGE},
      {"GET /callback?state=xyz&code=abc&error= HTTP/1.1\r\n\r\n",
       {{"code", "abc"}, {"error", ""}, {"state", "xyz"}},
       NOT_SIGNED_IN_PAGE},
      {"GET /callback?errors=1&code=abc HTTP/1.1\r\n\r\n", {{"code", "abc"}, {"errors", "1"}}},
  };
  for (const auto& c : cases) {
    auto w = start();
    const std::string reply = roundtrip(w.port, c.request);
    EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                         std::to_string(c.page.size()) + "\r\nConnection: close\r\n\r\n" + c.page)
        << c.request;
    auto r = w.result.get();
    ASSERT_OK(r) << c.request;
    EXPECT_EQ(*r, c.query) << c.request;
    // One callback only: the port is closed once the wait is over.
    EXPECT_EQ(testing::connect_loopback(w.port), -1);
  }
}

TEST(Loopback, OtherRequestsGetNotFoundAndTheWaitGoesOn) {
  auto w = start();
  for (const char* other : {"GET /favicon.ico HTTP/1.1\r\n\r\n", "HEAD /callback HTTP/1.1\r\n\r\n",
                            "POST /callback HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "get /callback HTTP/1.1\r\n\r\n",
                            "GET /callback/ HTTP/1.1\r\n\r\n", "GET /Callback HTTP/1.1\r\n\r\n",
                            "GET http://[::1 HTTP/1.1\r\n\r\n", "GE", ""}) {
    EXPECT_EQ(roundtrip(w.port, other, true), NOT_FOUND) << other;
  }
  // A head ending in LF LF is read on until the peer closes its side.
  EXPECT_EQ(roundtrip(w.port, "GET /nope HTTP/1.1\n\n", true), NOT_FOUND);
  // A first line longer than the buffer is cut at 8192 bytes.
  EXPECT_EQ(roundtrip(w.port, "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n"), NOT_FOUND);
  EXPECT_EQ(w.result.wait_for(0s), std::future_status::timeout);
  EXPECT_NE(roundtrip(w.port, "GET /callback?code=late HTTP/1.1\r\n\r\n").find("200 OK"), std::string::npos);
  auto r = w.result.get();
  ASSERT_OK(r);
  EXPECT_EQ(r->at("code"), "late");
}

TEST(Loopback, TimesOutAndCloses) {
  auto w = start(200ms);
  // A peer that connects and sends nothing does not hold the wait past the limit.
  const int idle = testing::connect_loopback(w.port);
  auto r = w.result.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, IoError::Kind::TimedOut);
  EXPECT_EQ(r.error().detail, "sign-in was not completed in the browser");
  EXPECT_EQ(testing::connect_loopback(w.port), -1);
  ::close(idle);
}

}  // namespace
}  // namespace nuvrek
