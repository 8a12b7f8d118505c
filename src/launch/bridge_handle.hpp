#pragma once
// What the launcher keeps for a running game's local bridge: the means to stop it, the secret the
// game authorises itself with, and the address it listens on. Dropping the handle (taking the game
// out of the running-games table) stops the bridge.
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

namespace nuvrek {

class BridgeHandle {
 public:
  // stop is called once, when the handle is dropped; it must not block on the bridge's own work
  // for long, since the running-games lock is usually held then.
  BridgeHandle(std::function<void()> stop, std::string secret, std::string address)
      : stop_(std::move(stop)), secret_(std::move(secret)), address_(std::move(address)) {}
  BridgeHandle(BridgeHandle&& other) noexcept
      : stop_(std::exchange(other.stop_, nullptr)),
        secret_(std::move(other.secret_)),
        address_(std::move(other.address_)) {}
  BridgeHandle& operator=(BridgeHandle&& other) noexcept {
    if (this != &other) {
      stop();
      stop_ = std::exchange(other.stop_, nullptr);
      secret_ = std::move(other.secret_);
      address_ = std::move(other.address_);
    }
    return *this;
  }
  BridgeHandle(const BridgeHandle&) = delete;
  BridgeHandle& operator=(const BridgeHandle&) = delete;
  ~BridgeHandle() { stop(); }

  // The per-launch secret; compare it in constant time and never log it.
  const std::string& secret() const { return secret_; }
  // "127.0.0.1:{port}"
  const std::string& address() const { return address_; }

 private:
  void stop() {
    if (auto fn = std::exchange(stop_, nullptr)) fn();
  }

  std::function<void()> stop_;
  std::string secret_;
  std::string address_;
};

// The running-games table: a game from the moment it has started until its process has ended.
using RunningGames = std::unordered_map<std::string, BridgeHandle>;  // game id -> its bridge

}  // namespace nuvrek
