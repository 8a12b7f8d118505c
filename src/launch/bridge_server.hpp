#pragma once
// The local bridge: the small HTTP API that the launcher serves, on 127.0.0.1 at a port the
// system picks, to the one game it started, for as long as that game runs.
//
//   GET  /v1/session   200 {"id_token","subject","display_name"} | 401 unauthorized
//                      | 409 signed_out | 502 identity_unavailable
//   POST /v1/checkout  {"product_id": "{game}.…"} (or ["{game}.…"])
//                      202 {"status":"opened"} | 400 bad_request | 401 unauthorized
//                      | 403 not_this_game | 409 signed_out | 502 checkout_unavailable;
//                      before these, whatever the Authorization header: 415 for a media type
//                      that is not JSON, 413 for a body over BRIDGE_BODY_LIMIT (any framing),
//                      400 for text that is not JSON, 422 for JSON of the wrong shape
//   any other path 404, another method on these paths 405 (no body)
//
// Every request must carry "Authorization: Bearer {secret}". Failures of the bridge's own carry
// {"error": code}; no launcher text ever reaches the game. Connections serve one request each and
// are closed after it.
//
// Other local clients cannot keep the game waiting: one thread reads every connection's request
// head (a connection that sends nothing is closed after BRIDGE_IDLE_TIME, and a whole request,
// body included, must arrive within BRIDGE_REQUEST_TIME of the connect, however it trickles in),
// and only a complete head is handed to a serving thread, requests that carry the secret to
// threads of their own.
//
// The secret, the request bodies and the host's failure texts are never logged.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/posix_file.hpp"
#include "common/result.hpp"
#include "launch/bridge_handle.hpp"
#include "launch/bridge_host.hpp"

namespace nuvrek {

// The largest request body the bridge reads, whatever its framing (length, chunked, compressed).
inline constexpr std::size_t BRIDGE_BODY_LIMIT = std::size_t{2} * 1024 * 1024;
// A connection that has sent nothing this long after its connect is closed.
inline constexpr std::chrono::seconds BRIDGE_IDLE_TIME{2};
// A request, head and body, must have arrived this long after its connect; else it is closed.
inline constexpr std::chrono::seconds BRIDGE_REQUEST_TIME{5};

// Whether the first Authorization header's value (nothing when there is none) is exactly
// "Bearer " followed by the secret. Visible ASCII and tab only; the length is checked first,
// then the bytes are compared in constant time.
bool check_bearer(std::optional<std::string_view> authorization, std::string_view secret);

// The body of POST /v1/checkout.
struct CheckoutRequest {
  std::string product_id;
};
// Reading it: Malformed for text that is not one well-formed JSON value (or an array of more
// than one element), WrongShape for well-formed JSON that is not {"product_id": string, ...} or
// [string].
enum class BodyError { Malformed, WrongShape };
Result<CheckoutRequest, BodyError> parse_checkout_request(std::string_view body);

// Whether a Content-Type value names JSON: application/json or application/*+json, parameters
// allowed, compared without regard to case.
bool is_json_media_type(std::string_view content_type);

// One bridge: its server, its secret and its serving thread.
class BridgeServer : public std::enable_shared_from_this<BridgeServer> {
 public:
  // Binds 127.0.0.1 port 0, makes a fresh secret (32 random bytes, base64url) and starts serving;
  // returns once the server accepts connections. Fails with the operating system's text.
  static Result<std::shared_ptr<BridgeServer>> start(std::string game, std::shared_ptr<BridgeHost> host);
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  const std::string& secret() const { return secret_; }
  std::uint16_t port() const { return port_; }
  // "127.0.0.1:{port}"
  std::string address() const;

  // Closes the listening socket and returns (it waits only for the reading thread to let go of
  // the socket); the requests in progress (those whose bytes are still coming in among them)
  // still get their replies, then the serving thread ends. Any thread, any number of times.
  void stop();
  // Blocks until the serving thread has ended (after stop()).
  void wait_ended();

 private:
  struct Token {};
  class Http;
  class Lane;
  struct Incoming;

 public:
  BridgeServer(Token, std::string game, std::shared_ptr<BridgeHost> host);

 private:
  void install_routes();
  void serve();
  void read_requests(Lane& game_lane, Lane& other_lane);
  void release_listener();
  void serve_connection(Incoming& connection);

  const std::string game_;
  const std::string secret_;
  const std::shared_ptr<BridgeHost> host_;
  std::unique_ptr<Http> http_;
  Fd wake_;  // an eventfd: stop() wakes the reading thread with it
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_requested_{false};

  std::mutex mutex_;
  std::condition_variable changed_;
  bool listener_closed_ = false;
  bool ended_ = false;
};

// A bridge for one launch, as the running-games table keeps it: releasing the handle stops the
// bridge without waiting for it.
Result<BridgeHandle> start_bridge(std::string game, std::shared_ptr<BridgeHost> host);

}  // namespace nuvrek
