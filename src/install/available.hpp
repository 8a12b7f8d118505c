#pragma once
// The page's game_available: the build of a game that the content host offers on the live
// channel, as its verified manifest names it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/guarded.hpp"
#include "config/settings.hpp"
#include "install/cdn.hpp"

namespace nuvrek {

struct AvailableBuild {
  std::string version;
  std::optional<std::uint64_t> build;
  bool operator==(const AvailableBuild&) const = default;
};
nlohmann::ordered_json to_json(const AvailableBuild& build);

// The offered build as the page reads it, from the settings' content host, or null when the
// launcher has no manifest key (base64 text of the minisign public-key file that verifies
// manifests) or no verified manifest can be had (every failure, silently). Any id goes into the
// manifest path. Blocks its thread: call it from a task.
nlohmann::ordered_json game_available(Guarded<LauncherConfig>& settings, const std::optional<std::string>& manifest_key,
                                      std::string_view game, const Sleep& sleep = real_sleep());

}  // namespace nuvrek
