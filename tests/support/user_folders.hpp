#pragma once
// Per-user folders for code that takes UserFolders: exactly the folders given, whatever the
// environment holds (the Linux layer's XDG rules are tested in tests/platform/paths_test.cpp).
#include <filesystem>
#include <optional>

#include "platform/paths.hpp"

namespace nuvrek::testing {

struct FixedFolders final : UserFolders {
  std::optional<std::filesystem::path> config;
  std::optional<std::filesystem::path> data;

  std::optional<std::filesystem::path> config_root(const EnvLookup&) const override { return config; }
  std::optional<std::filesystem::path> data_root(const EnvLookup&) const override { return data; }
};

}  // namespace nuvrek::testing
