/*
 * Reduces the live channel's verified manifest to its version and build for the page, or to null
 * as soon as a step fails.
 */
#include "install/available.hpp"
#include "install/manifest.hpp"

#include "config/hosts.hpp"
#include "install/library.hpp"

namespace nuvrek {

nlohmann::ordered_json to_json(const AvailableBuild& b) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = b.version;
  out["build"] = b.build ? nlohmann::ordered_json(*b.build) : nlohmann::ordered_json(nullptr);
  return out;
}

nlohmann::ordered_json game_available(Guarded<LauncherConfig>& settings, const std::optional<std::string>& manifest_key,
                                      std::string_view game, const Sleep& sleep) {
  // The host is copied out in one statement, so the temporary guard on the settings is gone before
  // the download blocks.
  const std::string games_cdn = settings.lock()->games_cdn;
  if (!manifest_key) return nullptr;
  CdnClient cdn(games_cdn, sleep);
  auto manifest = fetch_manifest(cdn, game, LIVE_CHANNEL, hosts::BUILD_PLATFORM, *manifest_key, sleep);
  if (!manifest) return nullptr;
  return to_json(AvailableBuild{manifest->version, manifest->build});
}

}  // namespace nuvrek
