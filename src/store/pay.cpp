#include "store/pay.hpp"

#include <utility>

#include "net/http.hpp"

namespace nuvrek {

PayClient::PayClient(std::string pay_url) : base_url_(std::move(pay_url)), client_(std::make_unique<http::Client>()) {
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

PayClient::~PayClient() = default;
PayClient::PayClient(PayClient&&) noexcept = default;
PayClient& PayClient::operator=(PayClient&&) noexcept = default;

}  // namespace nuvrek
