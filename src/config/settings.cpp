#include "config/settings.hpp"

#include <cerrno>
#include <iostream>
#include <system_error>

#include "common/posix_file.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "json/strict.hpp"

namespace nuvrek {

namespace {

const json::Record<GameSettings>& game_settings_record() {
  static const auto r = json::Record<GameSettings>("GameSettings")
                            .optional("install_dir", &GameSettings::install_dir)
                            .optional("server_url", &GameSettings::server_url)
                            .min_elements(1);
  return r;
}

const json::Record<LauncherConfig>& launcher_config_record() {
  static const auto r =
      json::Record<LauncherConfig>("LauncherConfig")
          .required("issuer", &LauncherConfig::issuer)
          .required("client_id", &LauncherConfig::client_id)
          .required("pay_url", &LauncherConfig::pay_url)
          .defaulted("games_cdn", &LauncherConfig::games_cdn, [] { return default_games_cdn(); })
          .defaulted("games", &LauncherConfig::games, std::map<std::string, GameSettings>{}, game_settings_record())
          .min_elements(3);
  return r;
}

// The lookup's value, when it is set and valid UTF-8.
std::optional<std::string> env_value(const EnvLookup& lookup, const std::string& name) {
  auto v = lookup(name);
  // A value that is not valid UTF-8 counts as unset, so the file's value stays. An empty value
  // that is set does pass and overrides.
  if (v && !utf8::is_valid(*v)) return std::nullopt;
  return v;
}

}  // namespace

std::string default_games_cdn() { return std::string(hosts::DEFAULT_GAMES_CDN); }

std::string_view pay_service_url(Environment e) { return e == Environment::Live ? hosts::PAY_LIVE : hosts::PAY_TEST; }

// The games map stays empty, so no game has a folder or a server of its own yet.
LauncherConfig default_settings(Environment e) {
  LauncherConfig c;
  c.issuer = std::string(hosts::ISSUER);
  c.client_id = "nuvrek-games-desktop";
  c.pay_url = std::string(pay_service_url(e));
  c.games_cdn = default_games_cdn();
  return c;
}

Result<LauncherConfig> parse_settings(std::string_view content) {
  return json::parse(content, launcher_config_record());
}

Result<std::string> settings_text(const LauncherConfig& config) {
  return json::to_text(config, launcher_config_record(), 2);
}

Status<> save_settings(const std::filesystem::path& path, const LauncherConfig& config) {
  const auto name = path.filename();
  if (name.empty() || name == "." || name == "..") return fail("the settings path names no file");
  const auto parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(os_error_text(ec.value()));
  }
  NUVREK_TRY(text, settings_text(config));
  // The temporary file keeps one name, "{name}.json.tmp", that a later save replaces.
  auto temp = path;
  temp.replace_extension("json.tmp");
  if (auto st = write_file_atomically(path, text, {.temp_path = temp, .mode = std::nullopt}); !st)
    return fail(os_error_text(st.error()));
  return Ok{};
}

GameSettings game_settings(const LauncherConfig& config, std::string_view game) {
  // Uses find because operator[] would add an entry and cannot be called on a const map.
  auto it = config.games.find(std::string(game));
  return it == config.games.end() ? GameSettings{} : it->second;
}

std::optional<std::filesystem::path> stored_install_dir(const GameSettings& settings) {
  if (!settings.install_dir || settings.install_dir->empty()) return std::nullopt;
  return settings.install_dir;
}

bool same_url(std::string_view a, std::string_view b) {
  return ascii_iequals(without_trailing_slashes(a), without_trailing_slashes(b));
}

Result<LauncherConfig> read_settings(Environment env, const std::filesystem::path& path, const EnvLookup& lookup) {
  return read_settings(env, path, lookup, std::cerr);
}

Result<LauncherConfig> read_settings(Environment env, const std::filesystem::path& path, const EnvLookup& lookup,
                                     std::ostream& diagnostics) {
  LauncherConfig config;
  auto content = read_file(path);
  if (content) {
    auto parsed = parse_settings(*content);
    if (!parsed) return fail(path.string() + " is not valid launcher settings: " + parsed.error());
    config = std::move(parsed).value();
  } else if (content.error() == ENOENT) {
    config = default_settings(env);
  } else {
    return fail("cannot read " + path.string() + ": " + os_error_text(content.error()));
  }

  const std::pair<const char*, std::string LauncherConfig::*> fields[] = {
      {"NUVREK_ISSUER", &LauncherConfig::issuer},
      {"NUVREK_CLIENT_ID", &LauncherConfig::client_id},
      {"NUVREK_PAY_URL", &LauncherConfig::pay_url},
      {"NUVREK_GAMES_CDN", &LauncherConfig::games_cdn},
  };
  for (const auto& [name, field] : fields)
    if (auto v = env_value(lookup, name)) config.*field = std::move(*v);

  for (const auto& game : GAME_CATALOG) {
    const std::string id = upper_id(game.id);
    if (auto v = env_value(lookup, "NUVREK_GAME_" + id + "_SERVER_URL"))
      config.games[std::string(game.id)].server_url = std::move(*v);
    if (auto v = env_value(lookup, "NUVREK_GAME_" + id + "_DIR"))
      config.games[std::string(game.id)].install_dir = std::filesystem::path(std::move(*v));
  }

  const Environment other = env == Environment::Live ? Environment::Test : Environment::Live;
  if (same_url(config.pay_url, pay_service_url(other))) {
    diagnostics << "[config] pay_url named the " << to_string(other) << " pay service; using " << pay_service_url(env)
                << "\n";
    config.pay_url = std::string(pay_service_url(env));
  }
  for (const auto& game : GAME_CATALOG) {
    auto entry = config.games.find(std::string(game.id));
    const auto other_server = game.server_url(other);
    if (entry == config.games.end() || !entry->second.server_url || !other_server) continue;
    if (!same_url(*entry->second.server_url, *other_server)) continue;
    diagnostics << "[config] " << game.id << " server_url named the " << to_string(other)
                << " server; using the default\n";
    entry->second.server_url.reset();
  }
  diagnostics.flush();
  return config;
}

}  // namespace nuvrek
