#pragma once
// The launcher's settings (one JSON file plus NUVREK_ environment overrides) and its built-in
// game catalogue.
#include <array>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "hosts.hpp"
#include "platform/env.hpp"
#include "result.hpp"

namespace nuvrek {

// Which of the maker's two service environments an address belongs to. The launcher runs in
// Live; Test only names the other environment, whose addresses the loader replaces.
enum class Environment { Live, Test };
std::string_view to_string(Environment e);  // "Live" or "Test"

// One game's settings.
struct GameSettings {
  std::optional<std::filesystem::path> install_dir;  // folder the game is installed in
  std::optional<std::string> server_url;             // game server instead of the catalogue's default
  bool operator==(const GameSettings&) const = default;
};

// Everything that may differ between installations. Plain value; nothing is validated.
struct LauncherConfig {
  std::string issuer;     // OpenID Connect issuer; protocol paths are appended unchanged
  std::string client_id;  // the launcher's public OAuth client id
  std::string pay_url;    // base URL of the pay service
  std::string games_cdn;  // base URL of the content host for game builds
  std::map<std::string, GameSettings> games;  // by game id, byte order
  bool operator==(const LauncherConfig&) const = default;
};

// One game of the built-in catalogue.
struct GameInfo {
  std::string_view id;
  std::string_view name;
  std::string_view windows_exe;
  std::string_view macos_exe;
  std::string_view linux_exe;
  std::optional<std::string_view> live_server_url;
  std::optional<std::string_view> test_server_url;

  // The game's server address in an environment, if it has one.
  constexpr std::optional<std::string_view> server_url(Environment e) const {
    return e == Environment::Live ? live_server_url : test_server_url;
  }
};

inline constexpr std::array<GameInfo, 1> GAME_CATALOG{{
    {"quenthara", "Quenthara", "Quenthara.exe", "Quenthara.app/Contents/MacOS/Quenthara", hosts::kQuentharaExe,
     hosts::kQuentharaLiveServer, hosts::kQuentharaTestServer},
}};

// The catalogue entry whose id equals `id` byte for byte, or null.
const GameInfo* find_game(std::string_view id);
// The game's executable, relative to its install folder, on this platform.
constexpr std::string_view host_exe(const GameInfo& game) { return game.linux_exe; }
// The id with ASCII a-z in upper case, as environment variable names use it.
std::string upper_id(std::string_view id);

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
// The caller holds the settings lock.
Status<> save_settings(const std::filesystem::path& path, const LauncherConfig& config);

// One game's settings as a copy; both fields unset when `games` has no entry for the id.
GameSettings game_settings(const LauncherConfig& config, std::string_view game);

// Loads the settings for environment `env`: the file at `path` (defaults when it does not
// exist), then the NUVREK_ overrides from `lookup`, then the corrections of addresses that name
// the other environment, each reported as one "[config] " line on `diagnostics`.
Result<LauncherConfig> load_settings(Environment env, const std::filesystem::path& path, const EnvLookup& lookup);
Result<LauncherConfig> load_settings(Environment env, const std::filesystem::path& path, const EnvLookup& lookup,
                                     std::ostream& diagnostics);

// Whether two settings URLs name the same address: trailing "/" removed, ASCII case ignored,
// nothing else normalised.
bool same_url(std::string_view a, std::string_view b);

}  // namespace nuvrek
