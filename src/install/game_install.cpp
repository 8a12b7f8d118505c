/*
 * Installs or updates one catalogue game and reports progress to the page. install_game claims the
 * game through InstallGuard, copies the settings it needs, fetches the manifest, installs the
 * files, makes the program executable and stores the folder last. The guard lives until the
 * function returns, so every early return also releases the game for another try.
 */
#include "install/game_install.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <iostream>
#include <utility>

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

// Starting one second in the past puts the first report beyond the 100 ms interval. clock_ must
// stay declared before last_emitted_, since members are initialised in declaration order and this
// one calls it.
ProgressReporter::ProgressReporter(AppHandle& app, std::string game, SteadyClock clock)
    : app_(app), game_(std::move(game)), clock_(std::move(clock)), last_emitted_(clock_() - std::chrono::seconds(1)) {}

void ProgressReporter::operator()(std::uint64_t done, std::uint64_t total) {
  // Held through the emit as well, so concurrent reports are sent one at a time.
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  // After an event at 0 ms, reports at 40 and 99 ms are dropped and one at 100 ms is sent. A
  // report with done equal to total skips the interval test.
  if (done < total && now - last_emitted_ < INTERVAL) return;
  last_emitted_ = now;
  app_.emit(INSTALL_EVENT, to_json(InstallProgress{game_, done, total}));
}

std::optional<InstallGuard> InstallGuard::enter(Guarded<InstallingGames>& installing, std::string game) {
  // insert() both tests and claims under a single lock, so two callers cannot both enter the same
  // game.
  if (!installing.lock()->insert(game).second) return std::nullopt;
  return InstallGuard(installing, std::move(game));
}

// The moved-from guard is left with a null pointer, so its destructor does not erase the game that
// the new guard still holds.
InstallGuard::InstallGuard(InstallGuard&& other) noexcept
    : installing_(std::exchange(other.installing_, nullptr)), game_(std::move(other.game_)) {}

InstallGuard::~InstallGuard() {
  if (installing_) installing_->lock()->erase(game_);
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
  // The mask drops the file type bits and keeps the permissions: 0100644 gives 0644, and the three
  // execute bits make it 0755.
  return change_mode(program, (st->st_mode & 07777) | S_IXUSR | S_IXGRP | S_IXOTH).map_error(InstallError::from_errno);
}

// The diagnostic line of a failed download, and the player's sentence for it.
Err<std::string> install_failed(std::string_view game, const InstallError& error) {
  std::cerr << ("[install] " + std::string(game) + ": " + error.log_text() + "\n");
  return fail(error.player_text());
}

}  // namespace

CommandReply install_game(AppHandle& app, const InstallTarget& target, std::string_view game, const InstallDeps& deps) {
  const GameInfo* info = find_game(game);
  if (!info) return fail("Unknown game");
  const std::string name(info->name);
  if (target.is_running(std::string(game))) return fail("Close " + name + " before installing it.");
  auto guard = InstallGuard::enter(target.installing, std::string(game));
  if (!guard) return fail(name + " is already installing.");

  std::string games_cdn;
  GameSettings settings;
  {
    auto config = target.settings.lock();
    games_cdn = config->games_cdn;
    settings = game_settings(*config, game);
  }
  auto folder = stored_install_dir(settings);
  // The default folder is worked out only when the settings hold none for this game.
  if (!folder) folder = default_install_dir(info->name, target.folders, deps.env);
  if (!folder) return fail("Couldn't find a folder to install into.");
  if (!target.manifest_key) return fail("This launcher can't verify downloads.");

  CdnClient cdn(games_cdn, deps.sleep);
  auto manifest = fetch_manifest(cdn, game, LIVE_CHANNEL, hosts::BUILD_PLATFORM, *target.manifest_key, deps.sleep);
  if (!manifest) return install_failed(game, manifest.error());
  ProgressReporter reporter(app, std::string(game), deps.clock);
  // std::ref passes this very reporter, because its mutex makes it impossible to copy into a
  // callback.
  auto installed = install_files(cdn, *manifest, *folder, std::ref(reporter));
  if (!installed) return install_failed(game, installed.error());
  if (auto made = make_executable(*folder / std::string(host_exe(*info))); !made)
    return install_failed(game, made.error());
  // Comes before the folder is stored, so an install that fails this check leaves the stored
  // settings unchanged.
  if (!info->installed_in(*folder)) return fail("The download finished but " + name + " isn't playable. Try again.");
  NUVREK_TRY_STATUS(store_install_dir(target.settings, target.settings_path, game, *folder));
  return nlohmann::ordered_json(nullptr);
}

}  // namespace nuvrek
