/*
 * Takes the content host's URL and the manifest key from the launcher's settings, fetches the live
 * manifest through a CdnClient made for this one call, and turns its version and build into JSON.
 * Without a key it returns before any request is made.
 */
#include "install/available.hpp"
#include "install/manifest.hpp"

#include "app/app_context.hpp"
#include "config/hosts.hpp"
#include "install/game_install.hpp"
#include "install/library.hpp"
#include "platform/shell.hpp"

namespace nuvrek {

nlohmann::ordered_json to_json(const AvailableBuild& b) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = b.version;
  out["build"] = b.build ? nlohmann::ordered_json(*b.build) : nlohmann::ordered_json(nullptr);
  return out;
}

nlohmann::ordered_json game_available(AppHandle& app, Core& core, std::string_view game, const Sleep& sleep) {
  // The lock is a temporary that ends with this statement, so the slow fetch below doesn't hold
  // the settings.
  const std::string games_cdn = core.settings.lock()->games_cdn;
  const auto key = manifest_key(app.context().config.plugin_settings);
  if (!key) return nullptr;
  CdnClient cdn(games_cdn, sleep);
  auto manifest = fetch_manifest(cdn, game, LIVE_CHANNEL, hosts::BUILD_PLATFORM, *key, sleep);
  if (!manifest) return nullptr;
  return to_json(AvailableBuild{manifest->version, manifest->build});
}

}  // namespace nuvrek
