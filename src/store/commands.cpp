#include "store/commands.hpp"

#include <string>

#include "app/core.hpp"
#include "config/hosts.hpp"
#include "identity/session.hpp"
#include "net/url.hpp"
#include "platform/shell.hpp"
#include "store/checkout.hpp"
#include "store/pay.hpp"

namespace nuvrek {

namespace {

using Reply = Result<nlohmann::ordered_json>;

// The pay service's JSON for the page: objects with their keys in ascending byte order (the
// generic value keeps them so), a repeated key's last value.
Reply pass_through(const Core& core, std::string_view path) {
  auto token = access_token(*core.session);
  if (!token) return fail(std::move(token).error());
  auto value = core.pay.get_json(*token, path);
  if (!value) return fail(value.error().player_text());
  return nlohmann::ordered_json(*value);
}

Reply shop(const Core& core, const std::string& game) {
  auto token = access_token(*core.session);
  if (!token) return fail(std::move(token).error());
  auto shop = core.pay.shop(*token, game);
  if (!shop) return fail(shop.error().player_text());
  return to_json(*shop);
}

Reply manage_billing(const Core& core, AppHandle& app) {
  auto token = access_token(*core.session);
  if (!token) return fail(std::move(token).error());
  auto portal = core.pay.billing_portal(*token);
  if (!portal) return fail(portal.error().player_text());
  // The address comes from a peer: only https, or http to this machine, goes to the browser.
  auto url = Url::parse(portal->url);
  if (!url || !is_https_or_loopback_http(*url)) return fail(PayError::unavailable("").player_text());
  if (auto error = app.open_url(portal->url)) return fail(std::move(*error));
  return nlohmann::ordered_json(nullptr);
}

Reply manage_store_subscription(AppHandle& app, const std::string& rail) {
  std::string_view page;
  if (rail == "steam") page = hosts::STEAM_SUBSCRIPTIONS_URL;
  else if (rail == "google") page = hosts::GOOGLE_PLAY_SUBSCRIPTIONS_URL;
  else return fail("That store's subscriptions are managed on your device.");
  if (auto error = app.open_url(std::string(page))) return fail(std::move(*error));
  return nlohmann::ordered_json(nullptr);
}

}  // namespace

std::vector<Command> store_commands() {
  return {
      {"shop",
       {"game"},
       RunsOn::Task,
       [](const CommandContext& c, const PageArgs& a) { return shop(*c.core, a["game"]); }},
      {"start_checkout",
       {"game", "productId"},
       RunsOn::Task,
       [](const CommandContext& c, const PageArgs& a) -> Reply {
         auto id = open_checkout(*c.core, c.app, a["game"], a["productId"]);
         if (!id) return fail(std::move(id).error());
         return nlohmann::ordered_json(*id);
       }},
      {"checkout_status",
       {"id"},
       RunsOn::Task,
       [](const CommandContext& c, const PageArgs& a) { return pass_through(*c.core, "/v1/checkout/" + a["id"]); }},
      {"purchases",
       {},
       RunsOn::Task,
       [](const CommandContext& c, const PageArgs&) { return pass_through(*c.core, "/v1/purchases"); }},
      {"subscriptions",
       {},
       RunsOn::Task,
       [](const CommandContext& c, const PageArgs&) { return pass_through(*c.core, "/v1/subscriptions"); }},
      {"manage_billing",
       {},
       RunsOn::Task,
       [](const CommandContext& c, const PageArgs&) { return manage_billing(*c.core, *c.app); }},
      {"manage_store_subscription",
       {"rail"},
       RunsOn::UiThread,
       [](const CommandContext& c, const PageArgs& a) { return manage_store_subscription(*c.app, a["rail"]); }},
  };
}

}  // namespace nuvrek
