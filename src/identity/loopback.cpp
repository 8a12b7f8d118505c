/*
 * Receives the browser's redirect over plain sockets. bind_loopback opens the port that goes into
 * the redirect address; wait_for_callback then takes one connection at a time, reads the request
 * head, picks out the target and answers with a page or a 404. One deadline, fixed at the start,
 * is shared by accepting, reading and writing, so unrelated requests don't extend the limit.
 * Failures come back as IoError.
 */
#include "identity/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/posix_file.hpp"
#include "common/utf8.hpp"
#include "net/url.hpp"

namespace nuvrek {

namespace {

// One small page in the launcher's colours: a heading and a line below it.
std::string loopback_page(std::string_view title, std::string_view heading, std::string_view line) {
  // The three texts go in unescaped, which lets line carry <b> tags; a literal "<" or "&" has to
  // be passed as an entity.
  std::string page = "<!doctype html><html lang=en><head><meta charset=utf-8><title>";
  page += title;
  page +=
      "</title><style>"
      "body{margin:0;min-height:100vh;display:grid;place-items:center;background:#111111;color:#F2F2F2;"
      "font:16px/1.5 system-ui,sans-serif}main{text-align:center;max-width:28rem;padding:2rem}"
      "h1{font-size:1.25rem;letter-spacing:.04em;text-transform:uppercase;margin:0 0 .5rem}"
      "p{color:#A1A1A6;margin:0}b{color:#8FBBFF}</style></head><body><main><h1>";
  page += heading;
  page += "</h1><p>";
  page += line;
  page += "</p></main></body></html>\n";
  return page;
}

}  // namespace

const std::string SIGNED_IN_PAGE = loopback_page(
    "Signed in", "You're signed in", "You can close this tab and return to the <b>NUVREK Games</b> launcher.");
const std::string NOT_SIGNED_IN_PAGE =
    loopback_page("Not signed in", "You're not signed in",
                  "Sign-in was cancelled or refused. You can close this tab and try again in the "
                  "<b>NUVREK Games</b> launcher.");

namespace {

// In bytes. A longer head is cut here, which loses only trailing headers as long as the request
// line fits.
constexpr std::size_t HEAD_LIMIT = 8192;
constexpr std::string_view NOT_FOUND = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view TIMED_OUT_TEXT = "sign-in was not completed in the browser";

using SteadyClock = std::chrono::steady_clock;

// ETIMEDOUT gets the same kind as our own deadline, so sign_in_flow reports both as a timed-out
// sign-in.
IoError os_error(int err) {
  IoError e;
  e.kind = err == ETIMEDOUT ? IoError::Kind::TimedOut : IoError::Kind::Other;
  e.detail = os_error_text(err);
  return e;
}

IoError timed_out() { return {IoError::Kind::TimedOut, std::string(TIMED_OUT_TEXT)}; }

// Waits until fd is ready for events or the deadline passes. false: the deadline passed.
Result<bool, IoError> wait_ready(int fd, short events, SteadyClock::time_point deadline) {
  for (;;) {
    // Rounded up: with 0.4 ms left, rounding down would give 0 and report the timeout early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    // poll takes an int, so long waits are cut into slices of at most a minute. A slice that ends
    // with nothing ready returns 0, and the loop works out the time left again.
    const int n = ::poll(&p, 1, left > 60'000 ? 60'000 : static_cast<int>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{os_error(errno)};
    }
    if (n > 0) return true;
  }
}

// Reads the request head: until the peer stops sending, CR LF CR LF is in, or the buffer is full.
Result<std::string, IoError> read_head(int fd, SteadyClock::time_point deadline) {
  std::string buf;
  buf.reserve(HEAD_LIMIT);
  char chunk[HEAD_LIMIT];
  while (buf.size() < HEAD_LIMIT) {
    NUVREK_TRY(ready, wait_ready(fd, POLLIN, deadline));
    if (!ready) return Err{timed_out()};
    // Asks only for the room left, so buf never exceeds HEAD_LIMIT. The loop condition keeps that
    // above zero, so a result of 0 can only mean the peer has stopped sending.
    const ssize_t n = ::recv(fd, chunk, HEAD_LIMIT - buf.size(), 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Err{os_error(errno)};
    }
    if (n == 0) break;
    buf.append(chunk, static_cast<std::size_t>(n));
    // Searches the whole buffer, not just the new chunk, because the blank line may be split
    // across two reads.
    if (buf.find("\r\n\r\n") != std::string::npos) break;
  }
  return buf;
}

Status<IoError> write_all(int fd, std::string_view data, SteadyClock::time_point deadline) {
  while (!data.empty()) {
    NUVREK_TRY(ready, wait_ready(fd, POLLOUT, deadline));
    if (!ready) return Err{timed_out()};
    // Without MSG_NOSIGNAL a closed tab could end the process with SIGPIPE. MSG_DONTWAIT makes
    // send take what fits now and leaves the waiting to wait_ready, which knows the deadline.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Err{os_error(errno)};
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return Ok{};
}

// The request target of a "GET <target> ..." first line; empty for anything else.
std::string get_target(std::string_view head) {
  std::string_view line = head.substr(0, head.find('\n'));
  // The CR is dropped only when an LF followed it. "GET /callback?code=a HTTP/1.1" yields
  // "/callback?code=a".
  if (!line.empty() && line.back() == '\r' && line.size() != head.size()) line.remove_suffix(1);
  if (line.substr(0, 4) != "GET ") return {};
  line.remove_prefix(4);
  return std::string(line.substr(0, line.find(' ')));
}

// Closes only the sending half: the browser sees the end of the reply after the data already
// queued.
void finish(int fd) { ::shutdown(fd, SHUT_WR); }

}  // namespace

Result<LoopbackListener, IoError> bind_loopback() {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return Err{os_error(errno)};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free one; getsockname below reads back which, in network byte
  // order.
  addr.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return Err{os_error(errno)};
  if (::listen(fd.get(), 16) != 0) return Err{os_error(errno)};
  socklen_t len = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return Err{os_error(errno)};
  return LoopbackListener(fd.release(), ntohs(addr.sin_port));
}

Result<QueryMap, IoError> wait_for_callback(LoopbackListener listener, std::chrono::milliseconds limit) {
  const auto deadline = SteadyClock::now() + limit;
  for (;;) {
    NUVREK_TRY(ready, wait_ready(listener.fd(), POLLIN, deadline));
    if (!ready) return Err{timed_out()};
    Fd conn(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (conn.get() < 0) {
      // Nothing to take after all (the peer gave up before we got to it): keep waiting.
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      return Err{os_error(errno)};
    }
    NUVREK_TRY(head, read_head(conn.get(), deadline));

    const std::string target = get_target(utf8::lossy(head));
    // The target is only a path and query, so a host is put in front to make a full URL. An empty
    // target, from anything but a GET, has no "/callback" path and falls through to the 404.
    auto url = Url::parse("http://127.0.0.1" + target);
    if (url && url->path() == "/callback") {
      QueryMap query;
      // A repeated name keeps its last value: "code=a&code=b" leaves code as b.
      for (auto& [name, value] : form_urlencoded::parse(url->query().value_or("")))
        query.insert_or_assign(std::move(name), std::move(value));
      // A provider that redirects with an error has signed nobody in: the tab must not say otherwise.
      const std::string& page = query.contains("error") ? NOT_SIGNED_IN_PAGE : SIGNED_IN_PAGE;
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
      reply += std::to_string(page.size());
      reply += "\r\nConnection: close\r\n\r\n";
      reply += page;
      // The query is returned only once the whole page has been handed to the socket; a failed
      // write ends the wait with that error instead.
      NUVREK_TRY_STATUS(write_all(conn.get(), reply, deadline));
      finish(conn.get());
      return query;
    }
    NUVREK_TRY_STATUS(write_all(conn.get(), NOT_FOUND, deadline));
    finish(conn.get());
  }
}

}  // namespace nuvrek
