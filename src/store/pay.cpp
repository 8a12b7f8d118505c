/*
 * Carries store requests to the pay service and turns its replies into typed values. A public
 * method chooses the method, path and body, call sends them and keeps only a 2xx body, and
 * parse_reply reads that body as the wanted type. A failure at any of these steps becomes a
 * PayError: refusals with a known status and code get a kind of their own, and the rest are
 * Unavailable with a detail that log_text shows and player_text leaves out.
 */
#include "store/pay.hpp"

#include <utility>

#include "common/encoding.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "net/http.hpp"
#include "net/url.hpp"

namespace nuvrek {

// ---- PayError ----

PayError PayError::unavailable(std::string detail) {
  PayError e(Kind::Unavailable);
  e.detail_ = std::move(detail);
  return e;
}

// Apart from 401, status and code must both match: a 409 with "already_owned" is AlreadyOwned, but
// a 409 with an unknown code, or a 503 without "ownership_unavailable", ends as Unavailable.
PayError PayError::from_response(long status, std::string_view body) {
  // Only the member "error" of an object body is read; any other body has no code.
  std::string code;
  // The reply is already a failure, so a body that isn't JSON, such as a gateway's HTML page,
  // leaves the code empty and the status alone decides.
  if (auto value = json::parse_value(body); value && value->is_object()) {
    auto it = value->find("error");
    if (it != value->end() && it->is_string()) code = it->get<std::string>();
  }
  if (status == 401) return PayError(Kind::Unauthorized);
  if (status == 503 && code == "ownership_unavailable") return PayError(Kind::OwnershipUnavailable);
  if (status == 409 && code == "already_owned") return PayError(Kind::AlreadyOwned);
  if (status == 409 && code == "already_subscribed") return PayError(Kind::AlreadySubscribed);
  // Without a code the joined text ends in a space, which the trim removes. Only the status and
  // the code go into the detail, not the body.
  return unavailable(std::string(utf8::trim(http::status_text(status) + " " + code)));
}

std::string PayError::player_text() const {
  // There is no default case, so a compiler that warns about unhandled enumerators points here
  // when a kind is added. Unavailable breaks out to the general sentence.
  switch (kind_) {
    case Kind::AlreadySubscribed: return "You already have this subscription.";
    case Kind::AlreadyOwned: return "You already own this.";
    case Kind::OwnershipUnavailable: return "We couldn't check what you already own. Try again in a moment.";
    case Kind::Unauthorized: return "Your session expired. Sign in again.";
    case Kind::Unavailable: break;
  }
  return "The store is unavailable right now. Try again in a moment.";
}

std::string PayError::log_text() const {
  switch (kind_) {
    case Kind::AlreadySubscribed: return "AlreadySubscribed";
    case Kind::AlreadyOwned: return "AlreadyOwned";
    case Kind::OwnershipUnavailable: return "OwnershipUnavailable";
    case Kind::Unauthorized: return "Unauthorized";
    case Kind::Unavailable: break;
  }
  return "Unavailable(" + debug_quoted(detail_) + ")";
}

// ---- Replies ----

namespace {

const json::Record<Checkout>& checkout_record() {
  // Built on the first call and shared afterwards. C++ makes the initialisation of a local static
  // thread-safe, which matters because several threads may use a PayClient at once.
  static const auto r = json::Record<Checkout>("Checkout")
                            .required("checkout_session_id", &Checkout::checkout_session_id)
                            .required("url", &Checkout::url);
  return r;
}

const json::Record<Portal>& portal_record() {
  static const auto r = json::Record<Portal>("Portal").required("url", &Portal::url);
  return r;
}

// A reply body parsed as T, or Unavailable with the parser's text.
template <typename T, typename Parse>
Result<T, PayError> parse_reply(Result<std::string, PayError> body, Parse parse) {
  // A failed call leaves here with its own kind, so an AlreadyOwned is not turned into an invalid
  // reply.
  NUVREK_TRY(text, std::move(body));
  auto value = parse(text);
  if (!value) return Err{PayError::unavailable("invalid reply: " + value.error())};
  return std::move(value).value();
}

}  // namespace

// ---- PayClient ----

PayClient::PayClient(std::string_view pay_url)
    : base_(without_trailing_slashes(pay_url)), client_(std::make_unique<http::Client>()) {}

// Defined here and not in the header, where http::Client is only declared: unique_ptr needs the
// complete type to delete it.
PayClient::~PayClient() = default;
// The source is left with a null client_, so a moved-from PayClient must be assigned a new value
// before it makes another call.
PayClient::PayClient(PayClient&&) noexcept = default;
PayClient& PayClient::operator=(PayClient&&) noexcept = default;

Result<std::string, PayError> PayClient::call(std::string_view method, std::string_view token, std::string_view path,
                                              std::optional<std::string> json_body) const {
  // The address is read as a URL here, so that a base that is no absolute http(s) address
  // sends nothing (the transfer library would guess a scheme for "host:port", or read file:).
  auto url = Url::parse(base_ + std::string(path));
  if (!url) return Err{PayError::unavailable("invalid pay service address: " + url.error())};
  if (url->scheme() != "http" && url->scheme() != "https")
    return Err{PayError::unavailable("the pay service address is not http or https")};

  // Only a JSON body brings a content type; a POST without one goes without (the HTTP client adds
  // none of its own).
  http::Request request = json_body ? http::post_json(url->href(), std::move(*json_body)) : http::get(url->href());
  // Replaces the method the builder chose: the billing portal has no body and so starts from
  // http::get, yet has to go out as a POST.
  request.method = std::string(method);
  request.bearer(token);

  // Only a transfer that brought no usable reply fails here. A reply is judged by its status
  // below, where a redirect such as 302 counts as a failure too.
  NUVREK_TRY(response, client_->send(request).map_error(PayError::unavailable));
  if (response.status < 200 || response.status > 299)
    return Err{PayError::from_response(response.status, response.body)};
  return std::move(response.body);
}

Result<json::Value, PayError> PayClient::get_json(std::string_view token, std::string_view path) const {
  return parse_reply<json::Value>(call("GET", token, path, std::nullopt),
                                  [](const std::string& body) { return json::parse_value(body); });
}

Result<Shop, PayError> PayClient::shop(std::string_view token, std::string_view game) const {
  return parse_reply<Shop>(call("GET", token, "/v1/shop/" + std::string(game), std::nullopt),
                           [](const std::string& body) { return parse_shop(body); });
}

Result<Checkout, PayError> PayClient::checkout(std::string_view token, std::string_view game,
                                               std::string_view product_id) const {
  // Built as a JSON value and not by joining text, so that quotes or backslashes in the game or
  // product id are escaped.
  json::OrderedValue order = json::OrderedValue::object();
  order["game"] = std::string(game);
  order["product_id"] = std::string(product_id);
  auto text = json::dump(order);
  if (!text) return Err{PayError::unavailable("the order is not UTF-8: " + text.error())};
  return parse_reply<Checkout>(call("POST", token, "/v1/checkout", std::move(text).value()),
                               [](const std::string& body) { return json::parse(body, checkout_record()); });
}

Result<Portal, PayError> PayClient::billing_portal(std::string_view token) const {
  return parse_reply<Portal>(call("POST", token, "/v1/billing-portal", std::nullopt),
                             [](const std::string& body) { return json::parse(body, portal_record()); });
}

}  // namespace nuvrek
