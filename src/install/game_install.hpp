#pragma once
// The page's install_game: one catalogue game installed or updated in its folder from the signed
// manifest of the live channel, with `game-install` progress events, then its folder stored.
//
//   CommandReply reply = install_game(app, core, "quenthara");   // null, or the player's text
//
// Blocks its thread for the whole install: call it from a task.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/core.hpp"
#include "dispatch/dispatch.hpp"
#include "install/cdn.hpp"
#include "install/pipeline.hpp"
#include "platform/env.hpp"

namespace nuvrek {

// The payload of `game-install`.
struct InstallProgress {
  std::string game;  // the id as the page sent it
  std::uint64_t done_bytes = 0;
  std::uint64_t total_bytes = 0;
  bool operator==(const InstallProgress&) const = default;
};
nlohmann::ordered_json to_json(const InstallProgress& progress);

inline constexpr std::string_view INSTALL_EVENT = "game-install";

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
// std::chrono::steady_clock::now.
SteadyClock steady_now();

// The progress callback of one install: emits `game-install` for the first report at once, then
// at most one report per 100 ms, and always the one in which done reaches total; the others are
// dropped.
class ProgressReporter {
 public:
  static constexpr std::chrono::milliseconds INTERVAL{100};

  ProgressReporter(AppHandle& app, std::string game, SteadyClock clock = steady_now());
  void operator()(std::uint64_t done, std::uint64_t total);

 private:
  AppHandle& app_;
  std::string game_;
  SteadyClock clock_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point last_emitted_;
};

// Keeps a game in Core.installing from its construction until it is destroyed.
class InstallGuard {
 public:
  // The guard, or nothing when the game is already being installed.
  static std::optional<InstallGuard> enter(Core& core, std::string game);
  InstallGuard(InstallGuard&& other) noexcept;
  InstallGuard(const InstallGuard&) = delete;
  InstallGuard& operator=(const InstallGuard&) = delete;
  InstallGuard& operator=(InstallGuard&&) = delete;
  ~InstallGuard();

 private:
  InstallGuard(Core& core, std::string game) : core_(&core), game_(std::move(game)) {}
  Core* core_;
  std::string game_;
};

// The minisign key that verifies manifests: the text `pubkey` of the plugin settings' `updater`
// object; nothing when either is missing or the key is not a text.
std::optional<std::string> manifest_key(const nlohmann::json& plugin_settings);

// What an install waits and looks with; tests hand in their own.
struct InstallDeps {
  Sleep sleep = real_sleep();        // between the content host's attempts
  SteadyClock clock = steady_now();  // paces the progress events
  EnvLookup env = process_env();     // finds the default install folder
};

CommandReply install_game(AppHandle& app, Core& core, std::string_view game, const InstallDeps& deps = {});

}  // namespace nuvrek
