#pragma once
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nuvrek::testing {

// A TCP port on 127.0.0.1 that was free a moment ago (the system's pick for port 0).
inline int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  int port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

}  // namespace nuvrek::testing
