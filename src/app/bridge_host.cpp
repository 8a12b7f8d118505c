/*
 * Serves a game's requests for the player's identity and for a checkout. Each call locks the weak
 * Core for its own length, so Core cannot vanish midway; once it is gone, both calls answer
 * Unavailable.
 */
#include "app/bridge_host.hpp"

#include "app/core.hpp"
#include "identity/session.hpp"
#include "store/checkout.hpp"

namespace nuvrek {

Result<BridgeIdentity, HostError> AppBridgeHost::session() {
  const auto core = core_.lock();
  if (!core) return Err{HostError::unavailable("the launcher is shutting down")};
  auto session = core->session->current();
  if (!session) {
    // Only SignedOut keeps its own kind; the other session errors become Unavailable with their
    // log text.
    if (session.error().kind == SessionError::Kind::SignedOut) return Err{HostError::signed_out()};
    return Err{HostError::unavailable(session.error().log_text())};
  }
  return BridgeIdentity{std::move(session->id_token), std::move(session->identity.subject),
                        std::move(session->identity.display_name)};
}

Status<HostError> AppBridgeHost::checkout(std::string_view game, std::string_view product_id) {
  const auto core = core_.lock();
  if (!core) return Err{HostError::unavailable("the launcher is shutting down")};
  return checkout_for_game(app_, *core->session, core->pay, game, product_id).map_error(HostError::unavailable);
}

}  // namespace nuvrek
