#pragma once
// HTTP/1.1 by hand, for tests that must send exactly the bytes they mean (repeated headers,
// odd spacing, chunked bodies) to a server on 127.0.0.1, and read its reply to the end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

namespace nuvrek::testing {

// Waits for a connection that a signal interrupted (it goes on in the background) to end:
// 0 once it is made, -1 with errno set when it failed.
inline int finish_connect(int fd) {
  pollfd p{fd, POLLOUT, 0};
  while (::poll(&p, 1, -1) < 0)
    if (errno != EINTR) return -1;
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
  errno = err;
  return err == 0 ? 0 : -1;
}

// A connected socket, or -1 with errno set when the connection is refused (ECONNREFUSED) or the
// system has no port left for it (EADDRNOTAVAIL). A signal that arrives while the connection is
// being made (a fuzzer's alarm) does not end the wait.
inline int connect_loopback(std::uint16_t port, const char* address = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &addr.sin_addr);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && errno == EINTR) rc = finish_connect(fd);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

struct RawReply {
  int status = 0;                                   // 0: no reply (refused, or the connection closed without one)
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string raw;

  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// Splits a reply that the server ended by closing the connection.
inline RawReply parse_reply(std::string raw) {
  RawReply r;
  r.raw = std::move(raw);
  const auto head_end = r.raw.find("\r\n\r\n");
  if (r.raw.rfind("HTTP/1.", 0) != 0 || head_end == std::string::npos) return r;
  r.status = std::atoi(r.raw.c_str() + 9);
  std::size_t line = r.raw.find("\r\n") + 2;
  while (line < head_end) {
    const std::size_t eol = r.raw.find("\r\n", line);
    const std::string h = r.raw.substr(line, eol - line);
    const auto colon = h.find(':');
    std::string name = h.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = colon == std::string::npos ? "" : h.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r.headers.emplace(std::move(name), std::move(value));
    line = eol + 2;
  }
  r.body = r.raw.substr(head_end + 4);
  return r;
}

// Sends the request and reads until the server closes the connection.
inline RawReply send_raw(std::uint16_t port, std::string_view request) {
  const int fd = connect_loopback(port);
  if (fd < 0) return {};
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may answer and close before it has read everything
    sent += static_cast<std::size_t>(n);
  }
  std::string raw;
  char buf[16384];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return parse_reply(std::move(raw));
}

}  // namespace nuvrek::testing
