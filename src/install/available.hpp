#pragma once
// The page's game_available: the build of a game that the content host offers on the live
// channel, as its verified manifest names it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/core.hpp"
#include "install/cdn.hpp"

namespace nuvrek {

class AppHandle;

struct AvailableBuild {
  std::string version;
  std::optional<std::uint64_t> build;
  bool operator==(const AvailableBuild&) const = default;
};
nlohmann::ordered_json to_json(const AvailableBuild& build);

// The offered build as the page reads it, or null when the launcher has no manifest key or no
// verified manifest can be had (every failure, silently). Any id goes into the manifest path.
// Blocks its thread: call it from a task.
nlohmann::ordered_json game_available(AppHandle& app, Core& core, std::string_view game,
                                      const Sleep& sleep = real_sleep());

}  // namespace nuvrek
