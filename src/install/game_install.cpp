#include "install/game_install.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <iostream>
#include <utility>

#include "app/app_context.hpp"
#include "common/posix_file.hpp"
#include "config/catalog.hpp"
#include "config/hosts.hpp"
#include "install/library.hpp"
#include "install/manifest.hpp"
#include "platform/shell.hpp"

namespace nuvrek {

nlohmann::ordered_json to_json(const InstallProgress& p) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["game"] = p.game;
  out["done_bytes"] = p.done_bytes;
  out["total_bytes"] = p.total_bytes;
  return out;
}

SteadyClock steady_now() {
  return [] { return std::chrono::steady_clock::now(); };
}

ProgressReporter::ProgressReporter(AppHandle& app, std::string game, SteadyClock clock)
    : app_(app), game_(std::move(game)), clock_(std::move(clock)), last_emitted_(clock_() - std::chrono::seconds(1)) {}

void ProgressReporter::operator()(std::uint64_t done, std::uint64_t total) {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  if (done < total && now - last_emitted_ < INTERVAL) return;
  last_emitted_ = now;
  app_.emit(INSTALL_EVENT, to_json(InstallProgress{game_, done, total}));
}

std::optional<InstallGuard> InstallGuard::enter(Core& core, std::string game) {
  if (!core.installing.lock()->insert(game).second) return std::nullopt;
  return InstallGuard(core, std::move(game));
}

InstallGuard::InstallGuard(InstallGuard&& other) noexcept
    : core_(std::exchange(other.core_, nullptr)), game_(std::move(other.game_)) {}

InstallGuard::~InstallGuard() {
  if (core_) core_->installing.lock()->erase(game_);
}

std::optional<std::string> manifest_key(const nlohmann::json& plugin_settings) {
  if (!plugin_settings.is_object()) return std::nullopt;
  const auto updater = plugin_settings.find("updater");
  if (updater == plugin_settings.end() || !updater->is_object()) return std::nullopt;
  const auto key = updater->find("pubkey");
  if (key == updater->end() || !key->is_string()) return std::nullopt;
  return key->get<std::string>();
}

namespace {

// Builds carry no file modes, and a file the install writes is not executable: the game's own
// program is made executable for its owner, group and others (a missing one is left to the
// check after the install; a link the player made is left as it is).
InstallStatus make_executable(const std::filesystem::path& program) {
  auto st = link_status(program);
  if (!st) {
    if (st.error() == ENOENT) return Ok{};
    return Err{InstallError::from_errno(st.error())};
  }
  if (!S_ISREG(st->st_mode)) return Ok{};
  if (auto changed = change_mode(program, (st->st_mode & 07777) | S_IXUSR | S_IXGRP | S_IXOTH); !changed)
    return Err{InstallError::from_errno(changed.error())};
  return Ok{};
}

// The diagnostic line of a failed download, and the player's sentence for it.
Err<std::string> install_failed(std::string_view game, const InstallError& error) {
  std::cerr << ("[install] " + std::string(game) + ": " + error.log_text() + "\n");
  return fail(error.player_text());
}

}  // namespace

CommandReply install_game(AppHandle& app, Core& core, std::string_view game, const InstallDeps& deps) {
  const GameInfo* info = find_game(game);
  if (!info) return fail("Unknown game");
  const std::string name(info->name);
  if (core.running.lock()->contains(std::string(game))) return fail("Close " + name + " before installing it.");
  auto guard = InstallGuard::enter(core, std::string(game));
  if (!guard) return fail(name + " is already installing.");

  std::string games_cdn;
  GameSettings settings;
  {
    auto config = core.settings.lock();
    games_cdn = config->games_cdn;
    settings = game_settings(*config, game);
  }
  auto folder = stored_install_dir(settings);
  if (!folder) folder = default_install_dir(info->name, deps.env);
  if (!folder) return fail("Couldn't find a folder to install into.");
  const auto key = manifest_key(app.context().config.plugin_settings);
  if (!key) return fail("This launcher can't verify downloads.");

  CdnClient cdn(games_cdn, deps.sleep);
  auto manifest = fetch_manifest(cdn, game, LIVE_CHANNEL, hosts::BUILD_PLATFORM, *key, deps.sleep);
  if (!manifest) return install_failed(game, manifest.error());
  ProgressReporter reporter(app, std::string(game), deps.clock);
  auto installed = install_files(cdn, *manifest, *folder, std::ref(reporter));
  if (!installed) return install_failed(game, installed.error());
  if (auto made = make_executable(*folder / std::string(host_exe(*info))); !made)
    return install_failed(game, made.error());
  if (!info->installed_in(*folder)) return fail("The download finished but " + name + " isn't playable. Try again.");
  if (auto saved = store_install_dir(core, game, *folder); !saved) return Err{std::move(saved).error()};
  return nlohmann::ordered_json(nullptr);
}

}  // namespace nuvrek
