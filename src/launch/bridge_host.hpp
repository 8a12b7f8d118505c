#pragma once
// BridgeHost: all that a game's local bridge may ask of the rest of the launcher. The launcher's
// implementation (AppBridgeHost) reads the session store and opens checkouts; tests give the
// bridge one of their own.
#include <string>
#include <string_view>
#include <utility>

#include "common/error.hpp"
#include "common/result.hpp"
#include "json/strict.hpp"

namespace nuvrek {

// The player as the game sees them: {"id_token", "subject", "display_name"} in this order.
struct BridgeIdentity {
  std::string id_token;
  std::string subject;
  std::string display_name;  // may be empty
  bool operator==(const BridgeIdentity&) const = default;
};
const json::Record<BridgeIdentity>& bridge_identity_record();

// Why a host operation failed. The text of Unavailable stays inside the launcher: the game only
// ever receives a status and an error code.
struct HostError {
  enum class Kind { SignedOut, Unavailable };
  Kind kind = Kind::Unavailable;
  std::string detail;  // Unavailable: why

  static HostError signed_out() { return {Kind::SignedOut, {}}; }
  static HostError unavailable(std::string detail) { return {Kind::Unavailable, std::move(detail)}; }

  // The detail (empty for SignedOut), for the launcher's own log; the game is sent only a code.
  std::string player_text() const { return detail; }
  std::string log_text() const { return detail; }
};
static_assert(ReportedError<HostError>);

// Called on the bridge's own threads, several at once; both operations may block (a token
// renewal, the pay service).
class BridgeHost {
 public:
  virtual ~BridgeHost() = default;
  virtual Result<BridgeIdentity, HostError> session() = 0;
  // Opens a checkout of the game's product; success carries nothing for the game.
  virtual Status<HostError> checkout(std::string_view game, std::string_view product_id) = 0;
};

}  // namespace nuvrek
