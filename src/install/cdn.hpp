#pragma once
// The content host: game builds' manifests and chunks, by paths relative to its base URL.
// Every call blocks its thread: call them from a task, never from the UI thread.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "install/error.hpp"

namespace nuvrek {

namespace http {
class Client;
}

// Receives a body as it arrives. begin() starts each attempt's body anew (an attempt that
// broke off is read again from its start); data() returning false stops the reading.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual void begin() = 0;
  virtual bool data(const char* bytes, std::size_t size) = 0;
};

// How the install code reads the content host: paths relative to its base URL.
class CdnFetch {
 public:
  virtual ~CdnFetch() = default;
  // The whole body of `path`.
  virtual InstallResult<std::string> get(std::string_view path) = 0;
  // The body of `path` handed to `sink` as it arrives. True when the body was read to its
  // end, false when the sink stopped it. The default reads it whole through get().
  virtual InstallResult<bool> get_into(std::string_view path, BodySink& sink);
};

using Sleep = std::function<void(std::chrono::milliseconds)>;
// std::this_thread::sleep_for.
Sleep real_sleep();

// The content host over HTTP: a GET with up to four attempts, 500 ms, 1 s and 1.5 s apart;
// a 4xx answer ends it at once. Failures are InstallError::Network.
class CdnClient final : public CdnFetch {
 public:
  explicit CdnClient(std::string base, Sleep sleep = real_sleep());
  ~CdnClient() override;
  InstallResult<std::string> get(std::string_view path) override;
  InstallResult<bool> get_into(std::string_view path, BodySink& sink) override;
  // "{base without its trailing slashes}/{path}".
  std::string url(std::string_view path) const;

 private:
  std::string base_;
  Sleep sleep_;
  std::unique_ptr<http::Client> client_;
};

}  // namespace nuvrek
