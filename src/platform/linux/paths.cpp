#include "platform/paths.hpp"

#include <cstdlib>

#include "common/utf8.hpp"

namespace nuvrek {

EnvLookup process_env() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (!value || !utf8::is_valid(value)) return std::nullopt;
    return std::string(value);
  };
}

namespace {

std::optional<std::filesystem::path> xdg_root(const EnvLookup& env, const char* variable, const char* home_relative) {
  if (auto value = env(variable)) {
    std::filesystem::path path(*value);
    if (path.is_absolute()) return path;
  }
  if (auto home = env("HOME")) {
    std::filesystem::path path(*home);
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
