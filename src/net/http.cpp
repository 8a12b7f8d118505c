/*
 * Builds requests and runs them as blocking libcurl transfers on handles borrowed from a
 * mutex-guarded pool. Both ways of sending take a handle, let one shared routine set it up and run
 * it, and give it back whether or not the transfer succeeded. A per-call state object receives
 * libcurl's header and body callbacks and either collects the body or passes it to the caller's
 * sink. The same object remembers whether the sink asked to stop, which is how a wanted stop is
 * told from a broken transfer.
 */
#include "net/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "common/text.hpp"

namespace nuvrek::http {
namespace {

// libcurl's global set-up, once per process, before the first handle.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Cleaning up a handle also closes the connections it has kept open.
struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// State of one transfer, shared with libcurl's callbacks.
struct Transfer {
  // Borrowed from the caller of stream, so it must stay valid until the transfer returns.
  const StreamSink* sink = nullptr;  // streaming; else the body goes to `body`
  std::string body;
  Headers headers;
  long status = 0;
  // Set before the sink is asked, so on_status runs at most once per transfer.
  bool status_told = false;
  // Set when a sink callback returns false. libcurl reports such a stop as a write error, and this
  // flag tells it from a real one.
  bool stopped = false;
  CURL* easy = nullptr;

  // The status line of each response (1xx interim ones included) starts a new header block.
  static size_t on_header(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    // libcurl's header data is not null-terminated, so the length has to come from size * n.
    std::string_view line(data, size * n);
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      t->headers.clear();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      t->headers.emplace_back(ascii_lower(trim_http_space(line.substr(0, colon))),
                              std::string(trim_http_space(line.substr(colon + 1))));
    }
    // Any other count would make libcurl abort the transfer.
    return size * n;
  }

  // Reads the final status and offers it to the sink with the headers gathered so far; later calls
  // just repeat the answer. Called from the first body piece, and again after a successful
  // transfer to cover responses without a body. False means the body is not wanted.
  bool tell_status() {
    if (status_told) return !stopped;
    status_told = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (sink && sink->on_status && !sink->on_status(status, headers)) stopped = true;
    return !stopped;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t len = size * n;
    // Asked before the data is touched, so the sink sees the status ahead of the first byte and
    // can refuse the whole body.
    if (!t->tell_status()) return CURL_WRITEFUNC_ERROR;
    if (!t->sink) {
      t->body.append(data, len);
      return len;
    }
    if (t->sink->on_data && !t->sink->on_data(data, len)) {
      t->stopped = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return len;
  }
};

// Governs both the body options and the extra header lines in perform. A POST or DELETE with an
// empty body therefore still counts as having one.
bool method_has_body(const std::string& method) { return method != "GET" && method != "HEAD"; }

// C0 controls and DEL: never inside a header name or value (RFC 9110 section 5.5 allows only
// horizontal tab among them, and no header this launcher sends needs one).
bool has_control_byte(std::string_view text) {
  // Without the cast, a platform with signed char would see bytes from 0x80 up as negative and
  // refuse UTF-8 text as control characters.
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

}  // namespace

// Idle handles waiting for their next request. A handle keeps its connection cache, so a
// request taken from the pool reuses the connection its last request left open.
struct Client::Pool {
  std::mutex mutex;
  std::vector<Easy> idle;

  // Hands out the handle returned last, or a new one when none is idle. The result is null if
  // libcurl cannot create a handle, so callers check it. Set-up and creation happen outside the
  // lock.
  Easy take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        Easy h = std::move(idle.back());
        idle.pop_back();
        return h;
      }
    }
    global_init();
    return Easy(curl_easy_init());
  }
  void give_back(Easy h) {
    std::lock_guard lock(mutex);
    // At most eight handles wait; a ninth is destroyed here instead, along with its connections.
    if (idle.size() < 8) idle.push_back(std::move(h));
  }
};

Client::Client() : Client(Options{}) {}
Client::Client(Options options) : options_(options), pool_(std::make_unique<Pool>()) {}
// Defined here because destroying the unique_ptr needs the complete Pool type, which the header
// only declares.
Client::~Client() = default;

namespace {

// Runs one request on h and fills t through the callbacks. It blocks until the transfer ends;
// request and t must outlive the call, as libcurl is given pointers into both.
Result<StreamEnd> perform(CURL* h, const Options& options, const Request& request, Transfer& t) {
  // Clears the options of the previous request while keeping the handle's open connections.
  curl_easy_reset(h);
  char error[CURL_ERROR_SIZE] = {0};
  t.easy = h;

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  // Keeps libcurl from using signals for time-outs, which does not work in a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options.low_speed_seconds);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, options.receive_buffer);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  // GET is libcurl's default after the reset. HEAD needs NOBODY, since changing only the verb
  // would leave libcurl waiting for a body; PUT, PATCH and DELETE do replace only the verb, on top
  // of the POST fields set below.
  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (method_has_body(request.method)) {
    // The explicit size lets a body contain null bytes. libcurl does not copy POSTFIELDS, so the
    // request's own buffer is read during the transfer.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  }

  std::vector<std::string> lines;
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    // libcurl would send a line break inside a header as a header line of its own.
    if (has_control_byte(name) || has_control_byte(value)) return fail("a request header holds a control character");
    has_content_type = has_content_type || ascii_iequals(name, "content-type");
    lines.push_back(name + ": " + value);
  }
  // A body is sent at once, never after a "100 Continue" round trip.
  if (method_has_body(request.method)) lines.emplace_back("Expect:");
  // A body without a content type of the caller's goes without one (libcurl would call it a form).
  if (method_has_body(request.method) && !has_content_type) lines.emplace_back("Content-Type:");
  Slist headers;
  for (const auto& line : lines) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return fail("out of memory");
    (void)headers.release();
    // Appending returns the head of the same list, so the old pointer is released first; resetting
    // directly would free the list just extended. When appending fails, the list built so far is
    // still owned and gets freed.
    headers.reset(next);
  }
  curl_slist* list = headers.get();
  if (list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

  const CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_OK) t.tell_status();  // a response without a body byte
  // libcurl's detailed message if it wrote one, otherwise the general text for the code.
  const std::string text = error[0] ? std::string(trim_ascii_space(error)) : std::string(curl_easy_strerror(rc));
  // The handle goes back to the pool: drop its pointers to this call's buffers and callbacks
  // (its connections stay open).
  curl_easy_reset(h);
  // Must come before the general failure check, or a stop by the sink would be reported as an
  // error. A stop asked for on a response without a body arrives with CURLE_OK and is reported by
  // the last return.
  if (rc == CURLE_WRITE_ERROR && t.stopped) return StreamEnd{t.status, true};
  if (rc != CURLE_OK) return fail(text);
  return StreamEnd{t.status, t.stopped};
}

}  // namespace

Result<Response> Client::send(const Request& request) {
  Easy h = pool_->take();
  if (!h) return fail("cannot start an HTTP transfer");
  Transfer t;
  auto end = perform(h.get(), options_, request, t);
  // Returned before the result is looked at, so a failed transfer does not cost the pool its
  // handle.
  pool_->give_back(std::move(h));
  if (!end) return fail(std::move(end).error());
  Response r;
  r.status = end->status;
  r.body = std::move(t.body);
  r.headers = std::move(t.headers);
  return r;
}

// Unlike send, leaves the body out of the transfer state and returns only the status and the stop
// flag.
Result<StreamEnd> Client::stream(const Request& request, const StreamSink& sink) {
  Easy h = pool_->take();
  if (!h) return fail("cannot start an HTTP transfer");
  Transfer t;
  t.sink = &sink;
  auto end = perform(h.get(), options_, request, t);
  pool_->give_back(std::move(h));
  return end;
}

std::optional<std::string> Response::header(std::string_view name) const {
  // Stored names are already lower-case, so lowering the wanted one is enough for an exact
  // comparison.
  const std::string key = ascii_lower(name);
  for (const auto& [k, v] : headers)
    if (k == key) return v;
  return std::nullopt;
}

// The two overloads let a named request be changed in place and a temporary one be chained and
// moved on without a copy.
Request& Request::header(std::string name, std::string value) & {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}
Request&& Request::header(std::string name, std::string value) && {
  headers.emplace_back(std::move(name), std::move(value));
  return std::move(*this);
}
Request& Request::bearer(std::string_view token) & { return header("Authorization", "Bearer " + std::string(token)); }
Request&& Request::bearer(std::string_view token) && {
  // Inside the member the object is an lvalue, so this picks the & overload of header; the move
  // turns its result back into an rvalue.
  return std::move(header("Authorization", "Bearer " + std::string(token)));
}

Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

namespace {

// Sets the content type itself, which keeps perform from suppressing that header.
Request post(std::string url, std::string body, std::string content_type) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

}  // namespace

Request post_form(std::string url, std::string form_body) {
  return post(std::move(url), std::move(form_body), "application/x-www-form-urlencoded");
}

Request post_json(std::string url, std::string json_text) {
  return post(std::move(url), std::move(json_text), "application/json");
}

// Searches the table in order; 404 gives "404 Not Found", while a code outside it, such as 599,
// gives "599 <unknown status code>".
std::string status_text(long status) {
  static constexpr std::pair<long, const char*> phrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : phrases)
    if (code == status) return std::to_string(status) + " " + phrase;
  return std::to_string(status) + " <unknown status code>";
}

}  // namespace nuvrek::http
