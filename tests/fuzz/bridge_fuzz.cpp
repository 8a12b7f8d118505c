// The local bridge's request handling, in process: the fuzzed bytes are one request sent to a
// running bridge (the text "SECRET" in them stands for the bridge's secret), and the checkout
// body reader and media-type check on the same bytes. Besides not crashing: every request gets
// a well-formed reply, and only a request that carries the secret is ever answered 200 or 202.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "fuzz.hpp"
#include "launch/bridge_server.hpp"
#include "support/raw_http.hpp"

using namespace nuvrek;

namespace {

class QuietHost final : public BridgeHost {
 public:
  Result<BridgeIdentity, HostError> session() override { return BridgeIdentity{"a.b.c", "sub", "Pilot"}; }
  Status<HostError> checkout(std::string_view, std::string_view) override { return Ok{}; }
};

BridgeServer& bridge() {
  static const std::shared_ptr<BridgeServer> server = [] {
    auto started = BridgeServer::start("quenthara", std::make_shared<QuietHost>());
    FUZZ_CHECK(started.ok(), "the bridge does not start");
    return std::move(started).value();
  }();
  return *server;
}

// Sends the request; ends its side only for a request without an empty line or when the bridge
// has not answered within a moment (a body cut short), so that most connections end with the bridge's close and leave no port
// waiting out its time. Reads the reply to the end.
testing::RawReply exchange(std::uint16_t port, const std::string& request) {
  int fd = -1;
  for (int tries = 0; (fd = testing::connect_loopback(port)) < 0 && tries < 500; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  FUZZ_CHECK(fd >= 0, "connect");
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  pollfd p{fd, POLLIN, 0};
  if (request.find("\r\n\r\n") == std::string::npos || ::poll(&p, 1, 20) == 0) ::shutdown(fd, SHUT_WR);
  std::string raw;
  char buf[16384];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, static_cast<std::size_t>(n));
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
  return testing::parse_reply(std::move(raw));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text(data, size);
  (void)parse_checkout_request(text);
  (void)is_json_media_type(text);

  std::string request(text);
  const bool carries_secret = request.find("SECRET") != std::string::npos;
  for (auto at = request.find("SECRET"); at != std::string::npos; at = request.find("SECRET", at))
    request.replace(at, 6, bridge().secret()), at += bridge().secret().size();
  const auto reply = exchange(bridge().port(), request);
  if (reply.status == 200 || reply.status == 202)
    FUZZ_CHECK(carries_secret, "the bridge answered a request without its secret");
  FUZZ_CHECK(reply.raw.empty() || reply.status >= 100, "the bridge's reply is not HTTP");
  return 0;
}
