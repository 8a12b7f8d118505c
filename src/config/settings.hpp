#pragma once
// The launcher's settings: one JSON file plus NUVREK_ environment overrides.
#include <array>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/process_env.hpp"
#include "common/result.hpp"
#include "config/catalog.hpp"

namespace nuvrek {

// One game's settings.
struct GameSettings {
  std::optional<std::filesystem::path> install_dir;  // folder the game is installed in
  std::optional<std::string> server_url;             // game server instead of the catalogue's default
  bool operator==(const GameSettings&) const = default;
};

// Everything that may differ between installations. Plain value; nothing is validated.
struct LauncherConfig {
  std::string issuer;                         // OpenID Connect issuer; protocol paths are appended unchanged
  std::string client_id;                      // the launcher's public OAuth client id
  std::string pay_url;                        // base URL of the pay service
  std::string games_cdn;                      // base URL of the content host for game builds
  std::map<std::string, GameSettings> games;  // by game id, byte order
  bool operator==(const LauncherConfig&) const = default;
};

// The content host used when the settings name none (a new text each call).
std::string default_games_cdn();
// The pay service of an environment.
std::string_view pay_service_url(Environment e);
// The settings used when there is no settings file.
LauncherConfig default_settings(Environment e);

// Reads a settings file's content (strict JSON; object or array form).
Result<LauncherConfig> parse_settings(std::string_view content);
// The settings file's text: pretty JSON, 2-space indent, keys in record order, no final newline.
Result<std::string> settings_text(const LauncherConfig& config);
// Writes the whole record over `path` through "<name>.json.tmp", flushed to disk before the
// rename. Fails with the operating system's text; the previous file stays until the rename.
// The caller holds the settings lock, which this keeps held while it waits for the disk.
Status<> save_settings(const std::filesystem::path& path, const LauncherConfig& config);

// One game's settings as a copy; both fields unset when `games` has no entry for the id.
GameSettings game_settings(const LauncherConfig& config, std::string_view game);

// The folder stored in a game's settings. An empty text counts as none: it would name the
// launcher's working folder.
std::optional<std::filesystem::path> stored_install_dir(const GameSettings& settings);

// Reads the settings for environment `env`: the file at `path` (defaults when it does not
// exist), then the NUVREK_ overrides from `lookup`, then the corrections of addresses that name
// the other environment, each reported as one "[config] " line on `diagnostics`. Reads the
// disk; takes no lock.
Result<LauncherConfig> read_settings(Environment env, const std::filesystem::path& path, const EnvLookup& lookup);
Result<LauncherConfig> read_settings(Environment env, const std::filesystem::path& path, const EnvLookup& lookup,
                                     std::ostream& diagnostics);

// Whether two settings URLs name the same address: trailing "/" removed, ASCII case ignored,
// nothing else normalised.
bool same_url(std::string_view a, std::string_view b);

}  // namespace nuvrek
