#include "launch/bridge_server.hpp"

#include <openssl/crypto.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "common/posix_file.hpp"
#include "common/text.hpp"
#include "dispatch/tasks.hpp"
#include "identity/oidc.hpp"

namespace nuvrek {

namespace {

constexpr std::string_view SESSION_PATH = "/v1/session";
constexpr std::string_view CHECKOUT_PATH = "/v1/checkout";
constexpr std::string_view BEARER_PREFIX = "Bearer ";

// A body over the limit is still read (and thrown away) up to this much, so that the client,
// which is usually still sending, receives the 413 instead of a reset connection; past it the
// connection is simply closed.
constexpr std::size_t DRAIN_LIMIT = 8 * BRIDGE_BODY_LIMIT;

// Requests are served concurrently, each connection by one thread: the game's (whose request head
// carries the secret) by one of GAME_THREADS, every other client's by one of OTHER_THREADS.
constexpr std::size_t GAME_THREADS = 8;
constexpr std::size_t OTHER_THREADS = 4;
// A head that has not ended by this many bytes is handed over as it is (the server refuses it).
constexpr std::size_t HEAD_LIMIT = std::size_t{64} * 1024;
// Each write of a reply must go out within this.
constexpr std::chrono::seconds WRITE_TIME{5};

std::optional<std::string_view> first_header(const httplib::Request& req, const char* name) {
  const auto it = req.headers.find(name);  // case-insensitive; the first of equal names
  if (it == req.headers.end()) return std::nullopt;
  return std::string_view(it->second);
}

void error_reply(httplib::Response& res, int status, std::string_view code) {
  res.status = status;
  res.set_content(nlohmann::json{{"error", code}}.dump(), "application/json");
}

void plain_reply(httplib::Response& res, int status, const char* text) {
  res.status = status;
  res.set_content(text, "text/plain; charset=utf-8");
}

void not_found(httplib::Response& res) { res.status = 404; }

void method_not_allowed(httplib::Response& res, const char* allow) {
  res.status = 405;
  res.set_header("Allow", allow);
}

// The one filter around every handler: nothing thrown inside reaches the server's C-style loop,
// and no exception text reaches the game.
template <typename F>
void guarded(httplib::Response& res, F&& body) {
  try {
    body();
  } catch (...) {
    res = httplib::Response();
    res.status = 500;
  }
}

enum class BodyRead { Complete, TooLarge, Broken };

// Reads the request body through the server (which undoes any content coding), keeping it in
// `out` unless out is null. A request without Content-Length or Transfer-Encoding has no body.
BodyRead read_body(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader,
                   std::string* out) {
  if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) return BodyRead::Complete;
  std::size_t seen = 0;
  bool over = false;
  const bool complete = reader([&](const char* data, std::size_t n) {
    seen += n;
    if (seen > BRIDGE_BODY_LIMIT) {
      over = true;
      if (out) {
        out->clear();
        out->shrink_to_fit();
        out = nullptr;
      }
      return seen <= DRAIN_LIMIT;
    }
    if (out) out->append(data, n);
    return true;
  });
  // A declared length over the server's payload limit is refused by the server itself (413).
  const bool refused_length = res.status == 413;
  res.status = -1;
  if (over || refused_length) return BodyRead::TooLarge;
  return complete ? BodyRead::Complete : BodyRead::Broken;
}

const json::Record<CheckoutRequest>& checkout_request_record() {
  static const auto r =
      json::Record<CheckoutRequest>("CheckoutRequest").required("product_id", &CheckoutRequest::product_id);
  return r;
}

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

const json::Record<BridgeIdentity>& bridge_identity_record() {
  static const auto r = json::Record<BridgeIdentity>("BridgeIdentity")
                            .required("id_token", &BridgeIdentity::id_token)
                            .required("subject", &BridgeIdentity::subject)
                            .required("display_name", &BridgeIdentity::display_name);
  return r;
}

bool check_bearer(std::optional<std::string_view> authorization, std::string_view secret) {
  if (!authorization || authorization->empty()) return false;
  for (const char ch : *authorization) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != 0x09 && (c < 0x20 || c > 0x7e)) return false;
  }
  const std::string_view value = *authorization;
  if (value.size() != BEARER_PREFIX.size() + secret.size() || !value.starts_with(BEARER_PREFIX)) return false;
  // Every byte is compared, so the time taken does not tell where a guess went wrong.
  return CRYPTO_memcmp(value.data() + BEARER_PREFIX.size(), secret.data(), secret.size()) == 0;
}

Result<CheckoutRequest, BodyError> parse_checkout_request(std::string_view body) {
  auto request = json::parse(body, checkout_request_record());
  if (request) return std::move(request).value();
  // Tell text that is not JSON from JSON of the wrong shape. The record's array form takes
  // exactly one element, and a second one counts as malformed text, as it does for the reader.
  const auto value = json::parse_value(body);
  if (!value) return Err{BodyError::Malformed};
  if (value->is_array() && value->size() > 1 && value->front().is_string()) return Err{BodyError::Malformed};
  return Err{BodyError::WrongShape};
}

bool is_json_media_type(std::string_view content_type) {
  const std::string_view essence = trim_http_space(content_type.substr(0, content_type.find(';')));
  const std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view type = essence.substr(0, slash), subtype = essence.substr(slash + 1);
  for (const std::string_view part : {type, subtype}) {
    if (part.empty()) return false;
    for (const char c : part)
      if (!is_token_char(c)) return false;
  }
  const std::string sub = ascii_lower(subtype);
  return ascii_lower(type) == "application" && (sub == "json" || sub.ends_with("+json"));
}

// ---- reading requests ----

using Clock = std::chrono::steady_clock;

namespace {

// Waits until fd is ready for events, has hung up or failed; false once the deadline has passed.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Whether a request head has ended: its first line empty, or an empty line after a line feed
// (the server's reader ends a head at the first empty line).
bool head_ended(std::string_view taken) {
  return taken.starts_with("\r\n") || taken.find("\n\r\n") != std::string_view::npos;
}

// Whether the first Authorization header of a request head carries the secret. It only chooses
// the threads that serve the connection; the routes check the request itself.
bool head_carries_secret(std::string_view head, std::string_view secret) {
  for (std::size_t at = head.find('\n'); at != std::string_view::npos;) {
    const std::size_t end = head.find('\n', at + 1);
    std::string_view line = head.substr(at + 1, end == std::string_view::npos ? end : end - at - 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && ascii_iequals(line.substr(0, colon), "authorization"))
      return check_bearer(trim_http_space(line.substr(colon + 1)), secret);
    at = end;
  }
  return false;
}

// A connection as a serving thread reads it: first the bytes the reading thread took in, then
// the socket, every read by the request's one deadline; each write within WRITE_TIME.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int fd, std::string taken, Clock::time_point read_deadline)
      : fd_(fd), taken_(std::move(taken)), read_deadline_(read_deadline) {}

  bool is_readable() const override { return at_ < taken_.size() || wait_ready(fd_, POLLIN, read_deadline_); }
  bool is_writable() const override { return wait_ready(fd_, POLLOUT, Clock::now() + WRITE_TIME); }

  ssize_t read(char* ptr, std::size_t size) override {
    if (at_ < taken_.size()) {
      const std::size_t n = std::min(size, taken_.size() - at_);
      std::memcpy(ptr, taken_.data() + at_, n);
      at_ += n;
      return static_cast<ssize_t>(n);
    }
    for (;;) {
      const ssize_t n = ::recv(fd_, ptr, size, 0);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_ready(fd_, POLLIN, read_deadline_)) return -1;
    }
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    const auto deadline = Clock::now() + WRITE_TIME;
    for (;;) {
      const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_ready(fd_, POLLOUT, deadline)) return -1;
    }
  }

  // Nothing of the bridge's looks at the addresses (both ends are 127.0.0.1).
  void get_remote_ip_and_port(std::string&, int&) const override {}
  void get_local_ip_and_port(std::string&, int&) const override {}
  socket_t socket() const override { return fd_; }

 private:
  const int fd_;
  const std::string taken_;
  std::size_t at_ = 0;
  const Clock::time_point read_deadline_;
};

}  // namespace

// The framework's request handling, over our streams: its own accepting loop is not used, only
// its listening socket, which this closes.
class BridgeServer::Http final : public httplib::Server {
 public:
  ~Http() override { close_listener(); }
  int listener() const { return svr_sock_; }
  void close_listener() {
    if (svr_sock_ != INVALID_SOCKET) ::close(svr_sock_.exchange(INVALID_SOCKET));
  }
  // Reads one request from the stream and writes its reply, which closes the connection.
  void serve(httplib::Stream& stream) {
    bool closed = false;
    (void)process_request(stream, true, closed, nullptr);
  }
};

// Threads that serve connections in the order they are handed over. As many of its threads as
// can be started are (a connection handed to a lane without one is closed unserved); finish()
// waits for every connection handed over, then ends them.
class BridgeServer::Lane {
 public:
  explicit Lane(std::size_t threads) {
    try {
      while (threads_.size() < threads) threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Serve with the threads there are.
    }
  }
  ~Lane() { finish(); }
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  void run(Task job) {
    if (threads_.empty()) return;
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    changed_.notify_one();
  }

  void finish() {
    {
      std::lock_guard lock(mutex_);
      finishing_ = true;
    }
    changed_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void work() {
    for (;;) {
      Task job;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return finishing_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Task> jobs_;
  bool finishing_ = false;
};

// A connection whose request head is still coming in.
struct BridgeServer::Incoming {
  Fd fd;
  std::string taken;  // the bytes read so far
  Clock::time_point accepted;

  // Past this the connection is closed unanswered: nothing sent yet, or the request incomplete.
  Clock::time_point deadline() const { return accepted + (taken.empty() ? BRIDGE_IDLE_TIME : BRIDGE_REQUEST_TIME); }

  enum class Read { More, Head, Gone };
  // Reads what has arrived. Head: the head has ended, is too long, or the client has finished
  // sending (the server then reads what there is).
  Read read_arrived() {
    char buf[16384];
    for (;;) {
      const ssize_t n = ::recv(fd.get(), buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) return taken.empty() ? Read::Gone : Read::Head;
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Read::More : Read::Gone;
      taken.append(buf, static_cast<std::size_t>(n));
      if (head_ended(taken) || taken.size() >= HEAD_LIMIT) return Read::Head;
    }
  }
};

// ---- the server ----

BridgeServer::BridgeServer(Token, std::string game, std::shared_ptr<BridgeHost> host)
    : game_(std::move(game)), secret_(random_token(32)), host_(std::move(host)), http_(std::make_unique<Http>()) {
  http_->set_payload_max_length(BRIDGE_BODY_LIMIT);
  install_routes();
}

BridgeServer::~BridgeServer() = default;

Result<std::shared_ptr<BridgeServer>> BridgeServer::start(std::string game, std::shared_ptr<BridgeHost> host) {
  auto self = std::make_shared<BridgeServer>(Token{}, std::move(game), std::move(host));
  self->wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!self->wake_.valid()) return fail(os_error_text(errno));
  errno = 0;
  const int port = self->http_->bind_to_any_port("127.0.0.1");
  if (port <= 0) return fail(os_error_text(errno != 0 ? errno : EADDRNOTAVAIL));
  self->port_ = static_cast<std::uint16_t>(port);
  // Accepted without waiting; a burst of connections waits in a queue of the system's largest size.
  const int listener = self->http_->listener();
  if (::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK) != 0 || ::listen(listener, SOMAXCONN) != 0)
    return fail(os_error_text(errno));
  try {
    // The thread keeps the server alive until it has stopped serving. A stop() before it runs is
    // not lost: the eventfd keeps it.
    std::thread([self] { self->serve(); }).detach();
  } catch (const std::system_error& e) {
    return fail(os_error_text(e.code().value()));
  }
  return self;
}

void BridgeServer::serve() {
  {
    Lane game_lane(GAME_THREADS), other_lane(OTHER_THREADS);
    read_requests(game_lane, other_lane);
    release_listener();  // if the reading ended on a failure
    // Every request handed over still gets its reply: the lanes finish as they go.
  }
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

void BridgeServer::read_requests(Lane& game_lane, Lane& other_lane) {
  const int listener = http_->listener();
  std::vector<std::unique_ptr<Incoming>> reading;  // in the order they were accepted
  std::vector<pollfd> polled;
  bool stopping = false;
  // While no descriptor is left for a new connection, the listener rests a moment.
  Clock::time_point listener_rests_until{};
  while (!stopping || !reading.empty()) {
    const bool accepting = !stopping && Clock::now() >= listener_rests_until;
    Clock::time_point next = stopping || accepting ? Clock::time_point::max() : listener_rests_until;
    // Negative descriptors are not polled: the wake once seen, the listener while it rests.
    polled.assign({{stopping ? -1 : wake_.get(), POLLIN, 0}, {accepting ? listener : -1, POLLIN, 0}});
    for (const auto& c : reading) {
      polled.push_back({c->fd.get(), POLLIN, 0});
      next = std::min(next, c->deadline());
    }
    int timeout = -1;
    if (next != Clock::time_point::max())
      timeout = static_cast<int>(
          std::clamp<long long>(std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count(), 0, 60'000));
    if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) break;  // the bridge ends
    if (polled[0].revents != 0) {
      stopping = true;
      release_listener();
    }

    const auto now = Clock::now();
    std::vector<std::unique_ptr<Incoming>> still;
    for (std::size_t i = 0; i < reading.size(); ++i) {
      auto& c = reading[i];
      const auto read = polled[2 + i].revents != 0 ? c->read_arrived() : Incoming::Read::More;
      if (read == Incoming::Read::Head) {
        Lane& lane = head_carries_secret(c->taken, secret_) ? game_lane : other_lane;
        lane.run([this, c = std::move(c)] { serve_connection(*c); });
      } else if (read == Incoming::Read::More && now < c->deadline()) {
        still.push_back(std::move(c));
      }  // else closed: gone, or too slow
    }
    reading = std::move(still);

    while (accepting && !stopping && polled[1].revents != 0) {
      Fd fd(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (fd.valid()) {
        reading.push_back(std::make_unique<Incoming>(Incoming{std::move(fd), {}, now}));
        continue;
      }
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        listener_rests_until = now + std::chrono::milliseconds(100);
      if (errno != EINTR) break;
    }
  }
}

void BridgeServer::serve_connection(Incoming& connection) {
  ConnectionStream stream(connection.fd.get(), std::move(connection.taken), connection.accepted + BRIDGE_REQUEST_TIME);
  http_->serve(stream);
  ::shutdown(connection.fd.get(), SHUT_RDWR);
}

std::string BridgeServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

void BridgeServer::release_listener() {
  {
    std::lock_guard lock(mutex_);
    if (listener_closed_) return;
    http_->close_listener();
    listener_closed_ = true;
  }
  changed_.notify_all();
}

void BridgeServer::stop() {
  if (stop_requested_.exchange(true)) return;
  // New connections are refused from here on. Only the reading thread closes the socket (so that
  // it never polls a number the system has given to another file), which it does at once when
  // woken; the requests it has taken in are then read to their end and answered.
  std::unique_lock lock(mutex_);
  if (!listener_closed_) ::shutdown(http_->listener(), SHUT_RDWR);
  const std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  changed_.wait(lock, [this] { return listener_closed_; });
}

void BridgeServer::wait_ended() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return ended_; });
}

void BridgeServer::install_routes() {
  using httplib::ContentReader;
  using httplib::Request;
  using httplib::Response;

  auto session_route = [this](const Request& req, Response& res) {
    if (!check_bearer(first_header(req, "Authorization"), secret_)) return error_reply(res, 401, "unauthorized");
    auto identity = host_->session();
    if (!identity) {
      if (identity.error().kind == HostError::Kind::SignedOut) return error_reply(res, 409, "signed_out");
      return error_reply(res, 502, "identity_unavailable");
    }
    auto text = json::to_text(*identity, bridge_identity_record());
    if (!text) return error_reply(res, 502, "identity_unavailable");
    res.status = 200;
    res.set_content(*text, "application/json");
  };

  auto checkout_route = [this](const Request& req, Response& res, const ContentReader& reader) {
    // The body's own rejections come first, whatever the Authorization header says.
    std::optional<CheckoutRequest> request;
    if (const auto type = first_header(req, "Content-Type")) {
      if (!is_json_media_type(*type)) {
        read_body(req, res, reader, nullptr);
        return plain_reply(res, 415, "Expected request with `Content-Type: application/json`");
      }
      std::string body;
      switch (read_body(req, res, reader, &body)) {
        case BodyRead::TooLarge: return plain_reply(res, 413, "The request body is larger than 2 MiB");
        case BodyRead::Broken: return plain_reply(res, 400, "The request body could not be read");
        case BodyRead::Complete: break;
      }
      auto parsed = parse_checkout_request(body);
      if (!parsed) {
        if (parsed.error() == BodyError::Malformed) return plain_reply(res, 400, "The request body is not valid JSON");
        return plain_reply(res, 422, "The JSON body is not a checkout request");
      }
      request = std::move(parsed).value();
    } else {
      read_body(req, res, reader, nullptr);  // without a media type the body is not looked at
    }

    if (!check_bearer(first_header(req, "Authorization"), secret_)) return error_reply(res, 401, "unauthorized");
    if (!request) return error_reply(res, 400, "bad_request");
    if (!request->product_id.starts_with(game_ + ".")) return error_reply(res, 403, "not_this_game");
    auto opened = host_->checkout(game_, request->product_id);
    if (!opened) {
      if (opened.error().kind == HostError::Kind::SignedOut) return error_reply(res, 409, "signed_out");
      return error_reply(res, 502, "checkout_unavailable");
    }
    res.status = 202;
    res.set_content(R"({"status":"opened"})", "application/json");
  };

  // Routing by exact path: 404 for any other path, 405 for another method on ours.
  auto without_body = [](const Request& req, Response& res) {
    if (req.path == SESSION_PATH) return method_not_allowed(res, "GET,HEAD");
    if (req.path == CHECKOUT_PATH) return method_not_allowed(res, "POST");
    not_found(res);
  };
  auto with_body = [without_body](const Request& req, Response& res, const ContentReader& reader) {
    read_body(req, res, reader, nullptr);  // read off the wire (and dropped) so the reply arrives
    without_body(req, res);
  };

  http_->Get(".*", [session_route, without_body](const Request& req, Response& res) {
    guarded(res, [&] { req.path == SESSION_PATH ? session_route(req, res) : without_body(req, res); });
  });
  http_->Post(".*", [checkout_route, with_body](const Request& req, Response& res, const ContentReader& reader) {
    guarded(res, [&] { req.path == CHECKOUT_PATH ? checkout_route(req, res, reader) : with_body(req, res, reader); });
  });
  const auto other = [with_body](const Request& req, Response& res, const ContentReader& reader) {
    guarded(res, [&] { with_body(req, res, reader); });
  };
  http_->Put(".*", other);
  http_->Patch(".*", other);
  http_->Delete(".*", other);
  http_->Options(".*",
                 [without_body](const Request& req, Response& res) { guarded(res, [&] { without_body(req, res); }); });
  // Methods the server has no handler table for (TRACE, CONNECT) are routed here.
  http_->set_pre_routing_handler([without_body](const Request& req, Response& res) {
    static constexpr std::string_view routed[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
    for (const auto m : routed)
      if (req.method == m) return httplib::Server::HandlerResponse::Unhandled;
    guarded(res, [&] { without_body(req, res); });
    return httplib::Server::HandlerResponse::Handled;
  });
  http_->set_exception_handler([](const Request&, Response& res, const std::exception_ptr&) {
    res = httplib::Response();
    res.status = 500;
  });
}

Result<BridgeHandle> start_bridge(std::string game, std::shared_ptr<BridgeHost> host) {
  NUVREK_TRY(s, BridgeServer::start(std::move(game), std::move(host)));
  std::string secret = s->secret(), address = s->address();
  return BridgeHandle([s] { s->stop(); }, std::move(secret), std::move(address));
}

}  // namespace nuvrek
