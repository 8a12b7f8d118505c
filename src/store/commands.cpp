/*
 * Answers the page's store requests. Where the pay service is needed, the access token comes first
 * and a failure to get it returns at once, then one call is made and a PayError is reduced to its
 * player sentence. Data replies go back as JSON, while the commands that open a browser page
 * answer null on success.
 */
#include "store/commands.hpp"

#include <string>

#include "config/hosts.hpp"
#include "identity/session.hpp"
#include "net/url.hpp"
#include "platform/shell.hpp"
#include "store/pay.hpp"

namespace nuvrek {

CommandReply pay_service_json(SessionStore& session, const PayClient& pay, std::string_view path) {
  NUVREK_TRY(token, access_token(session));
  NUVREK_TRY(value, pay.get_json(token, path).map_error(&PayError::player_text));
  return nlohmann::ordered_json(value);
}

CommandReply shop(SessionStore& session, const PayClient& pay, const std::string& game) {
  NUVREK_TRY(token, access_token(session));
  NUVREK_TRY(shop, pay.shop(token, game).map_error(&PayError::player_text));
  return to_json(shop);
}

CommandReply manage_billing(AppHandle& app, SessionStore& session, const PayClient& pay) {
  NUVREK_TRY(token, access_token(session));
  NUVREK_TRY(portal, pay.billing_portal(token).map_error(&PayError::player_text));
  // The address comes from a peer: only https, or http to this machine, goes to the browser.
  auto url = Url::parse(portal.url);
  // An address that doesn't parse gets the same sentence as one that fails the scheme check, and
  // in both cases the browser is not opened.
  if (!url || !is_https_or_loopback_http(*url)) return fail(PayError::unavailable("").player_text());
  NUVREK_TRY_STATUS(app.open_url(portal.url));
  return nlohmann::ordered_json(nullptr);
}

// The rail is matched exactly, so "Steam" or an empty text opens nothing and gets the sentence
// about the player's device.
CommandReply manage_store_subscription(AppHandle& app, const std::string& rail) {
  std::string_view page;
  if (rail == "steam") page = hosts::STEAM_SUBSCRIPTIONS_URL;
  else if (rail == "google") page = hosts::GOOGLE_PLAY_SUBSCRIPTIONS_URL;
  else return fail("That store's subscriptions are managed on your device.");
  NUVREK_TRY_STATUS(app.open_url(std::string(page)));
  return nlohmann::ordered_json(nullptr);
}

}  // namespace nuvrek
