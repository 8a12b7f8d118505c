#pragma once
// A small HTTP server of a test's own on 127.0.0.1 (cpp-httplib), at a port the system picks,
// serving on a thread of its own from construction until destruction.
#include <httplib.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace nuvrek::testing {

class HttpPeer {
 public:
  // routes sets up the server (handlers, options) before it is bound.
  explicit HttpPeer(const std::function<void(httplib::Server&)>& routes) {
    routes(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("no port on 127.0.0.1 for the test's HTTP peer");
    // Bound already: connections wait in the backlog until the accept loop runs.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HttpPeer() {
    server_.stop();
    thread_.join();
  }
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:{port}" followed by path.
  std::string url(std::string_view path = {}) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace nuvrek::testing
