/*
 * Resolves both per-user roots through one helper that only builds paths and never checks the
 * disk, so a returned folder may not exist.
 */
#include "platform/linux/paths.hpp"

namespace nuvrek {

namespace {

std::optional<std::filesystem::path> xdg_root(const EnvLookup& env, const char* variable, const char* home_relative) {
  if (auto value = env(variable)) {
    std::filesystem::path path(*value);
    // An empty value isn't absolute either, so it falls through to HOME like an unset one.
    if (path.is_absolute()) return path;
  }
  if (auto home = env("HOME")) {
    std::filesystem::path path(*home);
    // home_relative must have no leading slash, or operator/ would discard HOME.
    if (path.is_absolute()) return path / home_relative;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> user_config_root(const EnvLookup& env) {
  return xdg_root(env, "XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> user_data_root(const EnvLookup& env) {
  return xdg_root(env, "XDG_DATA_HOME", ".local/share");
}

}  // namespace nuvrek
