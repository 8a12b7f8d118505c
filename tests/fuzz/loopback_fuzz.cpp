// The loopback listener's request reading, in process over real sockets: the fuzzed bytes are
// the first request, a well-formed callback the second, so that every run ends. The listener
// must answer with a query (whichever request gave it), never hang or fail. Only a request
// without an empty line is ended by a shutdown: a connection whose client sends its end first
// waits out its time on the client's port, and a long run would use them all up.
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "common/posix_file.hpp"
#include "fuzz.hpp"
#include "identity/loopback.hpp"
#include "support/raw_http.hpp"

using namespace nuvrek;

namespace {

// Waits while the system has no port to spare (the runs' closed connections use them up).
Fd connect_to(std::uint16_t port) {
  int fd = -1;
  for (int tries = 0; (fd = testing::connect_loopback(port)) < 0 && errno == EADDRNOTAVAIL && tries < 500; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  FUZZ_CHECK(fd >= 0, "connect");
  // Closed with a reset: a run leaves no connection waiting out its time.
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  return Fd(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 60'000) return 0;  // what one send into an idle loopback socket takes whole
  auto listener = bind_loopback();
  for (int tries = 0; !listener && tries < 500; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    listener = bind_loopback();
  }
  FUZZ_CHECK(listener.ok(), "bind_loopback");
  const std::uint16_t port = listener->port();
  Fd first = connect_to(port);
  FUZZ_CHECK(write_all(first.get(), fuzz::text(data, size)).ok(), "send");
  if (fuzz::text(data, size).find("\r\n\r\n") == std::string_view::npos) ::shutdown(first.get(), SHUT_WR);
  Fd second = connect_to(port);
  FUZZ_CHECK(write_all(second.get(), "GET /callback?state=s&code=c HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").ok(), "send");
  auto query = wait_for_callback(std::move(*listener), std::chrono::seconds(5));
  FUZZ_CHECK(query.ok(), "the listener gave up on a request");
  return 0;
}
