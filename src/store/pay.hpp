#pragma once
// The launcher's one client of the pay service. Every store call goes through it with the
// player's access token as a bearer token, and every way a call can fail ends as one PayError,
// whose display text is the sentence the page shows.
//
//   PayClient pay(settings.pay_url);
//   auto shop = pay.shop(access_token, "quenthara");
//   if (!shop) return fail(shop.error().player_text());
//
// Immutable after construction and safe to use from any number of threads at once; its HTTP
// client pools connections. No time-out of its own, no retry, no redirect followed. Every call
// blocks its thread until the service answers or the HTTP client's time-outs end the transfer:
// call them from a task or a bridge thread, never from the UI thread. No lock is taken.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/result.hpp"
#include "json/strict.hpp"
#include "store/shop.hpp"

namespace nuvrek {

namespace http {
class Client;
}

class PayError {
 public:
  enum class Kind { AlreadySubscribed, AlreadyOwned, OwnershipUnavailable, Unauthorized, Unavailable };

  explicit PayError(Kind kind) : kind_(kind) {}
  // Every other failure; the detail is for diagnostics only and never holds a token or a body.
  static PayError unavailable(std::string detail);
  // The failure a reply whose status is outside 200-299 stands for.
  static PayError from_response(long status, std::string_view body);

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // The sentence for the player; the same for every Unavailable, whatever its detail.
  std::string player_text() const;
  // "AlreadyOwned", ..., or Unavailable("{detail}") with the detail quoted and escaped.
  std::string log_text() const;

  bool operator==(const PayError&) const = default;

 private:
  Kind kind_;
  std::string detail_;
};
static_assert(ReportedError<PayError>);

// The pay service's answer to a checkout request.
struct Checkout {
  std::string checkout_session_id;
  std::string url;  // the checkout page
};

// The pay service's answer to a billing-portal request.
struct Portal {
  std::string url;
};

class PayClient {
 public:
  // pay_url with every trailing "/" removed is the base that paths are appended to. Never fails:
  // a base that is not an absolute http(s) address makes every call fail as Unavailable, without
  // sending anything.
  explicit PayClient(std::string_view pay_url);
  ~PayClient();
  PayClient(PayClient&&) noexcept;
  PayClient& operator=(PayClient&&) noexcept;

  const std::string& base() const { return base_; }

  // GET {base}{path} (path begins with "/"); any JSON value.
  Result<json::Value, PayError> get_json(std::string_view token, std::string_view path) const;
  // GET {base}/v1/shop/{game}.
  Result<Shop, PayError> shop(std::string_view token, std::string_view game) const;
  // POST {base}/v1/checkout with {"game": ..., "product_id": ...}.
  Result<Checkout, PayError> checkout(std::string_view token, std::string_view game, std::string_view product_id) const;
  // POST {base}/v1/billing-portal with no body.
  Result<Portal, PayError> billing_portal(std::string_view token) const;

 private:
  // The 2xx body of a request to {base}{path}.
  Result<std::string, PayError> call(std::string_view method, std::string_view token, std::string_view path,
                                     std::optional<std::string> json_body) const;

  std::string base_;
  std::unique_ptr<http::Client> client_;
};

}  // namespace nuvrek
