// The fuzz targets' own socket helper: libFuzzer's alarm interrupts a connect that waits for a
// listener whose queue is full (or for a port among many closed connections), and the connection
// must still be made rather than fail the run.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "support/raw_http.hpp"

namespace nuvrek {
namespace {

using namespace std::chrono_literals;

// A listener on 127.0.0.1 that queues one connection only: the next one's handshake waits.
int full_listener(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 0) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return -1;
  port = ntohs(addr.sin_port);
  return fd;
}

TEST(FuzzHarness, AConnectInterruptedByASignalIsStillMade) {
  // A handler without SA_RESTART, as libFuzzer installs its alarm's.
  struct sigaction quiet {};
  quiet.sa_handler = [](int) {};
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGALRM, &quiet, &before), 0);

  std::uint16_t port = 0;
  const int listener = full_listener(port);
  ASSERT_GE(listener, 0);
  const int queued = testing::connect_loopback(port);
  ASSERT_GE(queued, 0);

  // The signal arrives while the second connection waits; the queue frees up only afterwards,
  // and the client's next try of the handshake gets through.
  const pthread_t self = ::pthread_self();
  std::thread signaller([&] {
    std::this_thread::sleep_for(200ms);
    ::pthread_kill(self, SIGALRM);
    std::this_thread::sleep_for(100ms);
    ::close(::accept(listener, nullptr, nullptr));
  });
  const auto started = std::chrono::steady_clock::now();
  const int waited = testing::connect_loopback(port);
  const auto took = std::chrono::steady_clock::now() - started;
  signaller.join();

  EXPECT_GE(waited, 0) << "connect: " << std::strerror(errno);
  EXPECT_GE(took, 200ms) << "the connection did not wait: the listener's queue was not full";
  for (int fd : {waited, queued, listener})
    if (fd >= 0) ::close(fd);
  ::sigaction(SIGALRM, &before, nullptr);
}

}  // namespace
}  // namespace nuvrek
