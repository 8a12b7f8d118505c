#pragma once
// The launcher's BridgeHost: the session store for the game's identity, the store's checkout
// for the game's purchases.
#include <memory>
#include <utility>

#include "launch/bridge_host.hpp"

namespace nuvrek {

class AppHandle;
struct Core;

class AppBridgeHost final : public BridgeHost {
 public:
  // Core is held weakly: the running-games table keeps the bridge, which keeps this host.
  AppBridgeHost(std::shared_ptr<AppHandle> app, std::weak_ptr<Core> core)
      : app_(std::move(app)), core_(std::move(core)) {}

  // The current session (renewed first when due): its ID token, subject and display name. The
  // access token, e-mail and expiry stay in the launcher.
  Result<BridgeIdentity, HostError> session() override;
  // The store's checkout for a running game; every failure is Unavailable.
  Status<HostError> checkout(std::string_view game, std::string_view product_id) override;

 private:
  std::shared_ptr<AppHandle> app_;
  std::weak_ptr<Core> core_;
};

}  // namespace nuvrek
