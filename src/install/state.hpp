#pragma once
// The install-state file of an install folder: which build is in it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "install/error.hpp"
#include "install/manifest.hpp"

namespace nuvrek {

// The install-state file of a folder and the two readers of it (they read the disk; nothing
// here locks).
inline constexpr std::string_view INSTALL_STATE_FILE = ".nuvrek-install.json";
// A file on its way into place is written as "{name}.partial" beside it.
inline constexpr std::string_view PARTIAL_SUFFIX = ".partial";
std::optional<std::string> read_installed_version(const std::filesystem::path& folder);
std::optional<std::uint64_t> read_installed_build(const std::filesystem::path& folder);
// The file's exact bytes for a manifest: {"build":…,"game":…,"platform":…,"version":…}.
std::string install_state_text(const Manifest& manifest);

// Writes the folder's install-state file for a manifest through a flushed temporary file,
// renamed over the old one only once it is whole. Blocks on the disk until the file is synced.
InstallStatus write_install_state(const std::filesystem::path& folder, const Manifest& manifest);

}  // namespace nuvrek
