#include "launch/bridge_server.hpp"

#include <openssl/crypto.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "common/posix_file.hpp"
#include "common/text.hpp"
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

// Requests are served concurrently, each connection by one of these threads.
constexpr std::size_t SERVING_THREADS = 8;
// A connection carries one request. One that sends nothing is closed after IDLE_SECONDS; a
// request whose bytes stop coming, after READ_SECONDS without progress.
constexpr time_t IDLE_SECONDS = 2;
constexpr time_t READ_SECONDS = 5;
constexpr time_t WRITE_SECONDS = 5;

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

// ---- the server ----

BridgeServer::BridgeServer(Token, std::string game, std::shared_ptr<BridgeHost> host)
    : game_(std::move(game)),
      secret_(random_token(32)),
      host_(std::move(host)),
      server_(std::make_unique<httplib::Server>()) {
  server_->new_task_queue = [] { return new httplib::ThreadPool(SERVING_THREADS); };
  server_->set_keep_alive_max_count(1);
  server_->set_keep_alive_timeout(IDLE_SECONDS);
  server_->set_read_timeout(READ_SECONDS, 0);
  server_->set_write_timeout(WRITE_SECONDS, 0);
  server_->set_payload_max_length(BRIDGE_BODY_LIMIT);
  install_routes();
}

BridgeServer::~BridgeServer() = default;

Result<std::shared_ptr<BridgeServer>> BridgeServer::start(std::string game, std::shared_ptr<BridgeHost> host) {
  auto self = std::make_shared<BridgeServer>(Token{}, std::move(game), std::move(host));
  errno = 0;
  const int port = self->server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) return fail(os_error_text(errno != 0 ? errno : EADDRNOTAVAIL));
  self->port_ = static_cast<std::uint16_t>(port);
  try {
    // The thread keeps the server alive until it has stopped serving.
    std::thread([self] { self->serve(); }).detach();
  } catch (const std::system_error& e) {
    return fail(os_error_text(e.code().value()));
  }
  // A stop() before the server's loop has begun would be lost, so the bridge is handed out only
  // once the loop runs.
  std::unique_lock lock(self->mutex_);
  while (!self->server_->is_running()) {
    if (self->ended_) return fail(os_error_text(ECONNABORTED));
    self->changed_.wait_for(lock, std::chrono::milliseconds(1));
  }
  return self;
}

void BridgeServer::serve() {
  // A failing server is not reported: the game then finds the bridge unreachable.
  server_->listen_after_bind();
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

std::string BridgeServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

void BridgeServer::stop() {
  if (stop_requested_.exchange(true)) return;
  // Closes the listening socket; the loop then lets the requests in progress finish.
  server_->stop();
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

  server_->Get(".*", [session_route, without_body](const Request& req, Response& res) {
    guarded(res, [&] { req.path == SESSION_PATH ? session_route(req, res) : without_body(req, res); });
  });
  server_->Post(".*", [checkout_route, with_body](const Request& req, Response& res, const ContentReader& reader) {
    guarded(res, [&] { req.path == CHECKOUT_PATH ? checkout_route(req, res, reader) : with_body(req, res, reader); });
  });
  const auto other = [with_body](const Request& req, Response& res, const ContentReader& reader) {
    guarded(res, [&] { with_body(req, res, reader); });
  };
  server_->Put(".*", other);
  server_->Patch(".*", other);
  server_->Delete(".*", other);
  server_->Options(
      ".*", [without_body](const Request& req, Response& res) { guarded(res, [&] { without_body(req, res); }); });
  // Methods the server has no handler table for (TRACE, CONNECT) are routed here.
  server_->set_pre_routing_handler([without_body](const Request& req, Response& res) {
    static constexpr std::string_view routed[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
    for (const auto m : routed)
      if (req.method == m) return httplib::Server::HandlerResponse::Unhandled;
    guarded(res, [&] { without_body(req, res); });
    return httplib::Server::HandlerResponse::Handled;
  });
  server_->set_exception_handler([](const Request&, Response& res, const std::exception_ptr&) {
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
