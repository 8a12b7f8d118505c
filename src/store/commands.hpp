#pragma once
// The page's store commands: shop, start_checkout (store/checkout.hpp), checkout_status,
// purchases, subscriptions, manage_billing and manage_store_subscription. Each answers with the pay service's data or one sentence for the
// player; signed out, none sends a request.
#include <vector>

#include "dispatch/dispatch.hpp"

namespace nuvrek {

std::vector<Command> store_commands();

}  // namespace nuvrek
