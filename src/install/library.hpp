#pragma once
// The game library: what the page's list says of each catalogue game, the folder a game is kept
// in, and the folder the player points the launcher at.
//
//   nlohmann::ordered_json list = library(settings, is_running);           // the page's `library` reply
//   Result<bool> found = set_install_dir(settings, settings_path, "quenthara", dir, is_running);
//
// A game counts as installed only through the folder stored in its settings; the default folder
// is where an install goes when none is stored.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/guarded.hpp"
#include "common/process_env.hpp"
#include "common/result.hpp"
#include "config/catalog.hpp"
#include "config/settings.hpp"
#include "platform/paths.hpp"

namespace nuvrek {

// Whether a game is in the launcher's running-games table now.
using IsRunning = std::function<bool(const std::string& game)>;

// The channel every install and availability check reads.
inline constexpr std::string_view LIVE_CHANNEL = "live";

// One element of the `library` reply.
struct LibraryEntry {
  std::string id;
  std::string name;
  bool installed = false;                        // a folder is stored and holds the game's executable
  bool unfinished = false;                       // installed, but by an install that did not finish
  std::optional<std::string> install_dir;        // the stored folder
  bool running = false;                          // the game is in the running-games table
  std::optional<std::string> installed_version;  // of the stored folder's install-state file
  std::optional<std::uint64_t> installed_build;
  std::string channel{LIVE_CHANNEL};
  bool operator==(const LibraryEntry&) const = default;
};

// The entry as the page reads it: every key, in declaration order, null for no value.
nlohmann::ordered_json to_json(const LibraryEntry& entry);

// Whether `folder` holds the game's executable from an install of the launcher's that did not
// finish: no install-state file names a version or a build, and either a ".partial" file is left
// anywhere in it or nothing but the executable is (folders aside). A folder the player filled
// with a copy of the game has files of its own beside the executable and counts as finished.
// Links in the folder are looked at, never followed; a folder that cannot be read through
// counts as finished. Reads the disk; takes no lock.
bool unfinished_install(const GameInfo& game, const std::filesystem::path& folder);

// The per-user local data folder + "NUVREK/Games/{name}"; nothing when there is no such folder.
std::optional<std::filesystem::path> default_install_dir(std::string_view name, const UserFolders& folders,
                                                         const EnvLookup& env = process_env());

// The entry of one game, from a copy of the settings and whether it runs.
LibraryEntry build_library_entry(const GameInfo& game, const LauncherConfig& settings, bool running);

// Every catalogue game's entry in catalogue order, from one copy of the settings (their lock is
// held only while copying).
nlohmann::ordered_json library(Guarded<LauncherConfig>& settings, const IsRunning& is_running);

// Stores `dir`, exactly as given, as the game's folder and saves the settings; true when the
// game's executable is in it. Fails with "Unknown game" or "Close {name} before changing its
// folder." while the game runs (nothing stored), or the save's text (the folder stays stored in
// memory). A caller that a launch can race holds the running-games lock across the call (the
// page's command does), so that no game starts from the folder being replaced.
Result<bool> set_install_dir(Guarded<LauncherConfig>& settings, const std::filesystem::path& settings_path,
                             std::string_view game, std::string_view dir, const IsRunning& is_running);

// Stores `dir` as the game's folder in the locked settings (creating the game's settings when it
// has none; its server_url is kept) and saves the whole record to settings_path.
Status<> store_install_dir(Guarded<LauncherConfig>& settings, const std::filesystem::path& settings_path,
                           std::string_view game, const std::filesystem::path& dir);

}  // namespace nuvrek
