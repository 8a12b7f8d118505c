#pragma once
// The per-user folders the launcher keeps its files in. The Linux layer follows the XDG
// base-directory rules (platform/linux/paths.hpp).
#include <filesystem>
#include <optional>

#include "common/process_env.hpp"

namespace nuvrek {

class UserFolders {
 public:
  virtual ~UserFolders() = default;
  // Where per-user settings go; nothing when the environment names no usable folder.
  virtual std::optional<std::filesystem::path> config_root(const EnvLookup& env) const = 0;
  // Where per-user data (the games) goes; nothing when the environment names no usable folder.
  virtual std::optional<std::filesystem::path> data_root(const EnvLookup& env) const = 0;
};

}  // namespace nuvrek
