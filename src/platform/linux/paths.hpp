#pragma once
// Per-user folders on Linux, after the XDG base-directory rules.
#include <filesystem>
#include <optional>

#include "platform/paths.hpp"

namespace nuvrek {

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config; nothing when neither is usable.
std::optional<std::filesystem::path> user_config_root(const EnvLookup& env);
// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share; nothing when neither is usable.
std::optional<std::filesystem::path> user_data_root(const EnvLookup& env);

class XdgFolders final : public UserFolders {
 public:
  std::optional<std::filesystem::path> config_root(const EnvLookup& env) const override {
    return user_config_root(env);
  }
  std::optional<std::filesystem::path> data_root(const EnvLookup& env) const override { return user_data_root(env); }
};

}  // namespace nuvrek
