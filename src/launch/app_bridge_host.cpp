/*
 * Answers a game's bridge from the launcher's core, locked afresh for each session call, so a
 * bridge that outlives the core gets Unavailable.
 */
#include "launch/app_bridge_host.hpp"

#include "app/core.hpp"
#include "identity/session.hpp"

namespace nuvrek {

Result<BridgeIdentity, HostError> AppBridgeHost::session() {
  const auto core = core_.lock();
  if (!core) return Err{HostError::unavailable("the launcher is shutting down")};
  auto session = core->session->current();
  if (!session) {
    if (session.error().kind == SessionError::Kind::SignedOut) return Err{HostError::signed_out()};
    // Every failure but SignedOut ends up here; the bridge turns it into a 502 instead of a 409
    // and drops the text.
    return Err{HostError::unavailable(session.error().text())};
  }
  return BridgeIdentity{std::move(session->id_token), std::move(session->identity.subject),
                        std::move(session->identity.display_name)};
}

Status<HostError> AppBridgeHost::checkout(std::string_view, std::string_view) {
  return Err{HostError::unavailable("checkouts from a game are not built yet")};
}

}  // namespace nuvrek
