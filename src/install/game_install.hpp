#pragma once
// The page's install_game: one catalogue game installed or updated in its folder from the signed
// manifest of the live channel, with `game-install` progress events, then its folder stored.
//
//   CommandReply reply = install_game(app, launcher, "quenthara");   // null, or the player's text
//
// Blocks its thread for the whole install: call it from a task.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "common/guarded.hpp"
#include "common/process_env.hpp"
#include "config/settings.hpp"
#include "dispatch/dispatch.hpp"
#include "install/cdn.hpp"
#include "install/library.hpp"
#include "install/pipeline.hpp"
#include "platform/paths.hpp"

namespace nuvrek {

class AppHandle;

using InstallingGames = std::unordered_set<std::string>;  // game ids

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

// Keeps a game in the installing set from its construction until it is destroyed.
class InstallGuard {
 public:
  // The guard, or nothing when the game is already being installed.
  static std::optional<InstallGuard> enter(Guarded<InstallingGames>& installing, std::string game);
  InstallGuard(InstallGuard&& other) noexcept;
  InstallGuard(const InstallGuard&) = delete;
  InstallGuard& operator=(const InstallGuard&) = delete;
  InstallGuard& operator=(InstallGuard&&) = delete;
  ~InstallGuard();

 private:
  InstallGuard(Guarded<InstallingGames>& installing, std::string game)
      : installing_(&installing), game_(std::move(game)) {}
  Guarded<InstallingGames>* installing_;
  std::string game_;
};

// What an install works with of the running launcher. The references outlive every install.
struct InstallTarget {
  Guarded<LauncherConfig>& settings;  // a short lock: copied or changed, never held across a wait
  const std::filesystem::path& settings_path;
  Guarded<InstallingGames>& installing;  // a short lock
  IsRunning is_running;
  // The minisign key that verifies manifests (base64 text of its public-key file); nothing when
  // the launcher has none.
  const std::optional<std::string>& manifest_key;
  const UserFolders& folders;  // the default install folder is below the local data folder
};

// What an install waits and looks with; tests hand in their own.
struct InstallDeps {
  Sleep sleep = real_sleep();        // between the content host's attempts
  SteadyClock clock = steady_now();  // paces the progress events
  EnvLookup env = process_env();     // finds the default install folder
};

CommandReply install_game(AppHandle& app, const InstallTarget& target, std::string_view game,
                          const InstallDeps& deps = {});

}  // namespace nuvrek
