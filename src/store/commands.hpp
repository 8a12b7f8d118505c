#pragma once
// The bodies of the page's store commands: shop, checkout_status, purchases and subscriptions
// (pay_service_json), manage_billing and manage_store_subscription; start_checkout is
// open_checkout (store/checkout.hpp). Each answers with the pay service's data or one sentence
// for the player; signed out, none sends a request.
#include <string>
#include <string_view>

#include "dispatch/dispatch.hpp"

namespace nuvrek {

class AppHandle;
class PayClient;
class SessionStore;

// The shop of a game as the page reads it.
CommandReply shop(SessionStore& session, const PayClient& pay, const std::string& game);

// The pay service's JSON at path for the page: objects with their keys in ascending byte order
// (the generic value keeps them so), a repeated key's last value.
CommandReply pay_service_json(SessionStore& session, const PayClient& pay, std::string_view path);

// Opens the pay service's billing page in the system browser; only https, or http to this machine.
CommandReply manage_billing(AppHandle& app, SessionStore& session, const PayClient& pay);

// Opens the subscriptions page of another store ("steam", "google") in the system browser.
CommandReply manage_store_subscription(AppHandle& app, const std::string& rail);

}  // namespace nuvrek
