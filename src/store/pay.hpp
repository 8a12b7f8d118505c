#pragma once
// The launcher's client of the pay service: its base address and an HTTP client of its own.
// Immutable after construction; any thread.
#include <memory>
#include <string>

namespace nuvrek {

namespace http {
class Client;
}

class PayClient {
 public:
  // pay_url with every trailing "/" removed becomes the base address; paths such as "/v1/shop/x"
  // are appended to it. Cannot fail.
  explicit PayClient(std::string pay_url);
  ~PayClient();
  PayClient(PayClient&&) noexcept;
  PayClient& operator=(PayClient&&) noexcept;

  const std::string& base_url() const { return base_url_; }
  http::Client& http() const { return *client_; }

 private:
  std::string base_url_;
  std::unique_ptr<http::Client> client_;
};

}  // namespace nuvrek
