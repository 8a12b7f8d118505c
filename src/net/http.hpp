#pragma once
// The launcher's one HTTP client, over libcurl.
//
// Safe by default: a connect time-out, an abort when a transfer makes no progress for 60 s,
// no redirects, only http and https (also for any redirect a caller might enable), proxies
// from the usual environment variables (libcurl's own rules). Error texts are libcurl's
// transport texts only: they never carry a request or response body nor a header value, so
// a token cannot leak into a log line through them.
//
// A Client keeps a small pool of curl handles, so connections (and TLS sessions) are reused
// between requests, and several threads may send through one Client at once.
//
//   nuvrek::http::Client client;
//   auto r = client.send(nuvrek::http::get(url).bearer(access_token));
//   if (!r) log(r.error());                      // transport failure: no response at all
//   else if (r->status == 200) use(r->body);    // any HTTP status arrives as a Response
//
//   client.send(nuvrek::http::post_form(token_url, "grant_type=refresh_token&…"));
//
// Big downloads stream: see Client::stream.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace nuvrek::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
  long status = 0;
  std::string body;
  // Response header fields in arrival order, names in lower case, values trimmed.
  Headers headers;
  // The first value of a header (name compared case-insensitively), if any.
  std::optional<std::string> header(std::string_view name) const;
};

struct Request {
  std::string method = "GET";  // GET, POST, PUT, PATCH, DELETE, HEAD
  std::string url;
  Headers headers;   // e.g. {"Authorization", "Bearer …"}; sent in this order
  std::string body;  // sent for any method other than GET and HEAD (also when empty)

  // Chainable helpers.
  Request& header(std::string name, std::string value) &;
  Request&& header(std::string name, std::string value) &&;
  Request& bearer(std::string_view token) &;  // Authorization: Bearer <token>
  Request&& bearer(std::string_view token) &&;
};

Request get(std::string url);
// A POST whose body is already application/x-www-form-urlencoded (see url.hpp's serialiser).
Request post_form(std::string url, std::string form_body);
// A POST of a JSON text with Content-Type application/json.
Request post_json(std::string url, std::string json_text);

struct Options {
  long connect_timeout_ms = 30'000;
  // A transfer slower than low_speed_bytes per second for low_speed_seconds is aborted.
  long low_speed_seconds = 60;
  long low_speed_bytes = 1;
  // libcurl's receive buffer; large values cut the per-callback overhead of big downloads.
  long receive_buffer = 1L << 20;
  // Redirects are off unless a flow needs them; even then only to http and https.
  bool follow_redirects = false;
};

// What a streamed request ended with: the status, and whether a callback stopped it.
struct StreamEnd {
  long status = 0;
  bool stopped = false;
};

// Callbacks of a streamed request; both run on the sending thread.
struct StreamSink {
  // Once the final status is known, before any body byte; headers as in Response.
  // Return false to skip the body (the transfer is stopped and StreamEnd::stopped is set).
  std::function<bool(long status, const Headers& headers)> on_status;
  // Each piece of the body as it arrives, in order. Return false to stop the transfer.
  std::function<bool(const char* data, std::size_t size)> on_data;
};

class Client {
 public:
  Client();
  explicit Client(Options options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends one request and reads the whole response. A transport failure (no status, or
  // the body broke off) is an error text; every HTTP status is a Response.
  Result<Response> send(const Request& request);

  // Sends one request and hands its body to the sink as it arrives, without holding it.
  // A transport failure is an error text; a stop asked for by the sink is not a failure.
  Result<StreamEnd> stream(const Request& request, const StreamSink& sink);

 private:
  struct Pool;
  Options options_;
  std::unique_ptr<Pool> pool_;
};

// "404 Not Found"-style text of a status: the number, a blank and its standard reason
// phrase, or the number and "<unknown status code>".
std::string status_text(long status);

}  // namespace nuvrek::http
