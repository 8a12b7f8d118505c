/*
 * Runs the HTTP client against a real server on loopback and checks what its callers get back:
 * whole responses, streamed bodies, early stops and failure texts. The server's echo routes send
 * back what reached them, so an expected body shows both what the client sent and what it read.
 * They also note the client's port, which is how connection reuse becomes visible. Every
 * HttpClient test builds its own server and client, so no connection or recorded port carries over
 * from one test to the next.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/http.hpp"
#include "support/http_peer.hpp"
#include "support/ok.hpp"

namespace {

using nuvrek::http::Client;

// A real HTTP server on 127.0.0.1 with a few fixed routes.
class Peer {
 public:
  Peer()
      : http_([this](httplib::Server& server) {
          // The server closes a kept-alive connection after this many requests. A reconnect would
          // add a second client port and break the one-connection check, so the limit is far above
          // what a test sends.
          server.set_keep_alive_max_count(1000);
          server.set_tcp_nodelay(true);
          server.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            remember(req);
            res.status = 200;
            // The spaces are deliberate: the test expects "yes", so the client has to trim header
            // values.
            res.set_header("X-Reply", " yes ");
            res.set_content(req.method + "|" + req.get_header_value("Authorization"), "text/plain");
          });
          server.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            remember(req);
            res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
          });
          server.Get("/teapot", [](const httplib::Request&, httplib::Response& res) {
            res.status = 418;
            res.set_content("short and stout", "text/plain");
          });
          server.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 302); });
          server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            // 3 << 20 is 3,145,728 bytes, big enough that the body does not arrive in one piece;
            // the early-stop check depends on that.
            res.set_content(std::string(3 << 20, 'x'), "application/octet-stream");
          });
        }) {}
  std::string url(const std::string& path) const { return http_.url(path); }
  std::set<int> remote_ports() {
    // Handlers run on the server's threads, so the set is copied out under the lock.
    std::lock_guard lock(mutex_);
    return ports_;
  }

 private:
  void remember(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    // Called from the two /echo routes. Requests on one kept-alive connection come from the same
    // client port, so they add a single entry.
    ports_.insert(req.remote_port);
  }
  std::mutex mutex_;
  std::set<int> ports_;
  // Declared last, so it is built after the mutex and the set its handlers use, and destroyed
  // before them.
  nuvrek::testing::HttpPeer http_;
};

TEST(HttpClient, SendsRequestsAndReturnsEveryStatusAsAResponse) {
  Peer peer;
  Client client;

  auto get = client.send(nuvrek::http::get(peer.url("/echo")).bearer("tok-123"));
  ASSERT_OK(get);
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->body, "GET|Bearer tok-123");
  // Asked for in another letter case than the server sent: header lookup ignores case.
  EXPECT_EQ(get->header("x-REPLY"), "yes");

  auto post = client.send(nuvrek::http::post_form(peer.url("/echo"), "a=1&b=%20"));
  ASSERT_OK(post);
  // The form text goes out as given; %20 is neither decoded nor encoded again.
  EXPECT_EQ(post->body, "application/x-www-form-urlencoded|a=1&b=%20");

  auto teapot = client.send(nuvrek::http::get(peer.url("/teapot")));
  ASSERT_OK(teapot);
  EXPECT_EQ(teapot->status, 418);
  EXPECT_EQ(teapot->body, "short and stout");

  // Redirects are not followed: the 302 itself is the answer.
  auto moved = client.send(nuvrek::http::get(peer.url("/moved")));
  ASSERT_OK(moved);
  EXPECT_EQ(moved->status, 302);

  // All of it went over one connection.
  EXPECT_EQ(peer.remote_ports().size(), 1u);
}

TEST(HttpClient, TransportFailuresAreTextsWithoutSecrets) {
  Peer peer;
  Client client;
  // A port that is bound but not listening: connections to it are refused.
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so bind picks a free one and getsockname reads it back. The socket stays
  // open until the loop is done, which keeps another program from taking the port and answering.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  const int dead_port = ntohs(addr.sin_port);
  const std::string secret = "s3cr3t-token";
  const std::string urls[] = {
      "http://127.0.0.1:" + std::to_string(dead_port) + "/x",
      "file:///etc/hostname",
      "ftp://127.0.0.1/x",
      "not a url",
  };
  for (const auto& url : urls) {
    // The secret travels in both the body and the Authorization header, so an error text quoting
    // either one fails the check below.
    auto r = client.send(nuvrek::http::post_form(url, "refresh_token=" + secret).bearer(secret));
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_FALSE(r.error().empty()) << url;
    EXPECT_EQ(r.error().find(secret), std::string::npos) << r.error();
  }
  ::close(sock);
}

TEST(HttpClient, StreamsBodiesAndStopsWhenAsked) {
  Peer peer;
  Client client;
  std::size_t received = 0, pieces = 0;
  long seen_status = 0;
  nuvrek::http::StreamSink all{[&](long status, const nuvrek::http::Headers&) {
                                 seen_status = status;
                                 return true;
                               },
                               [&](const char*, std::size_t n) {
                                 received += n;
                                 ++pieces;
                                 return true;
                               }};
  auto end = client.stream(nuvrek::http::get(peer.url("/big")), all);
  ASSERT_OK(end);
  EXPECT_EQ(seen_status, 200);
  EXPECT_EQ(end->status, 200);
  EXPECT_FALSE(end->stopped);
  EXPECT_EQ(received, 3u << 20);

  // A sink that stops after its first piece: no failure, just a stop.
  received = 0;
  // Without a status callback the transfer goes straight on to the body.
  nuvrek::http::StreamSink first{nullptr, [&](const char*, std::size_t n) {
                                   received += n;
                                   return false;
                                 }};
  end = client.stream(nuvrek::http::get(peer.url("/big")), first);
  ASSERT_OK(end);
  EXPECT_TRUE(end->stopped);
  EXPECT_LT(received, 3u << 20);

  // Refusing at the status: no body byte reaches the sink.
  received = 0;
  // The 418 makes this callback return false. That still gives an ok result, with the status
  // filled in and stopped set.
  nuvrek::http::StreamSink none{[](long status, const nuvrek::http::Headers&) { return status == 200; },
                                [&](const char*, std::size_t n) {
                                  received += n;
                                  return true;
                                }};
  end = client.stream(nuvrek::http::get(peer.url("/teapot")), none);
  ASSERT_OK(end);
  EXPECT_EQ(end->status, 418);
  EXPECT_TRUE(end->stopped);
  EXPECT_EQ(received, 0u);

  // The client is still usable after stopped transfers.
  auto after = client.send(nuvrek::http::get(peer.url("/echo")));
  ASSERT_OK(after);
  EXPECT_EQ(after->status, 200);
}

TEST(HttpClient, ManyThreadsShareOneClient) {
  Peer peer;
  Client client;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        auto r = client.send(nuvrek::http::get(peer.url("/echo")));
        // Counted atomically from six threads of ten requests each, so 60 means that not one
        // failed.
        if (r.ok() && r->status == 200) ++good;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 60);
}

}  // namespace

namespace {

// Codes without a standard phrase, such as 299 and 599, keep their number and get a placeholder
// text.
TEST(HttpStatusText, GivesTheStandardReasonPhrase) {
  const std::pair<long, const char*> cases[] = {
      {200, "200 OK"},
      {203, "203 Non-Authoritative Information"},
      {404, "404 Not Found"},
      {409, "409 Conflict"},
      {413, "413 Content Too Large"},
      {422, "422 Unprocessable Content"},
      {500, "500 Internal Server Error"},
      {299, "299 <unknown status code>"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(nuvrek::http::status_text(status), text);
}

}  // namespace
