#include "launch/launch.hpp"

#include "common/posix_file.hpp"
#include "dispatch/tasks.hpp"
#include "identity/session.hpp"
#include "launch/bridge_server.hpp"
#include "platform/process.hpp"
#include "platform/shell.hpp"

namespace nuvrek {

std::string LaunchPlanError::player_text() const {
  switch (kind) {
    case Kind::NotInstalled: return name + " is not installed";
    case Kind::ExeMissing: return name + " is not where it was installed: " + exe;
    case Kind::Unfinished: return name + " isn't fully installed. Press Update to finish installing it.";
  }
  return {};
}

Result<LaunchPlan, LaunchPlanError> launch_plan(const GameInfo& game, const GameSettings& settings,
                                                std::string_view bridge_url, std::string_view secret,
                                                const UnfinishedInstall& unfinished) {
  const std::string name(game.name);
  const auto folder = stored_install_dir(settings);
  if (!folder) return Err{LaunchPlanError{LaunchPlanError::Kind::NotInstalled, name, {}}};
  const std::filesystem::path exe = *folder / host_exe(game);
  // Any entry that can be looked at passes (it need not be a file); a link must lead somewhere.
  if (!file_status(exe)) return Err{LaunchPlanError{LaunchPlanError::Kind::ExeMissing, name, exe.string()}};
  if (unfinished && unfinished(game, *folder)) return Err{LaunchPlanError{LaunchPlanError::Kind::Unfinished, name, {}}};

  LaunchPlan plan;
  plan.program = exe;
  plan.current_dir = *folder;
  plan.env = {
      {"NUVREK_LAUNCHER_IPC", std::string(bridge_url)},
      {"NUVREK_LAUNCHER_SECRET", std::string(secret)},
      {"NUVREK_LAUNCHER_GAME", std::string(game.id)},
      // An empty server_url in the settings is passed on as it is.
      {upper_id(game.id) + "_SERVER_URL",
       settings.server_url ? *settings.server_url : std::string(game.live_server_url.value_or(""))},
  };
  return plan;
}

const json::Record<GameStatus>& game_status_record() {
  static const auto r = json::Record<GameStatus>("GameStatus")
                            .required("game", &GameStatus::game)
                            .required("running", &GameStatus::running)
                            .optional("exit_code", &GameStatus::exit_code);
  return r;
}

namespace {

void emit_status(AppHandle& app, const GameStatus& status) {
  app.emit(GAME_STATUS_EVENT, json::to_value(status, game_status_record()));
}

}  // namespace

CommandReply launch_game(const std::shared_ptr<AppHandle>& app, const LaunchTarget& target,
                         const std::string& game_id) {
  const GameInfo* game = find_game(game_id);
  if (!game) return fail("Unknown game");
  const std::string name(game->name);

  // Held to the end, across the session's renewal and the start of the game, so that a second
  // launch finds the first one's entry and the exit watcher's stopped event comes after ours.
  auto running = target.running->lock();
  if (running->contains(game_id)) return fail(name + " is already running.");

  // Only a signed-in player may play; the call also renews a session about to expire.
  NUVREK_TRY_STATUS(target.session.current().map_error(&SessionError::player_text));

  GameSettings settings;
  {
    auto config = target.settings.lock();
    settings = game_settings(*config, game_id);
  }

  // The bridge is released on a failure below: that stops it.
  NUVREK_TRY(handle, start_bridge(game_id, target.host));
  NUVREK_TRY(plan, launch_plan(*game, settings, "http://" + handle.address(), handle.secret(), target.unfinished)
                       .map_error(&LaunchPlanError::player_text));

  auto started = target.processes.start_detached({plan.program, plan.args, plan.current_dir, plan.env});
  if (!started) return fail("Couldn't start " + name + ": " + started.error());
  const std::shared_ptr<DetachedProcess> process = std::move(started).value();

  // The watcher's removal waits for the running-games lock, which is released only on return.
  const bool watched = target.start_watch([app, table = target.running, game_id, process] {
    const auto code = process->wait();
    watch_game_exit(*app, *table, game_id, code);
  });
  if (!watched) {
    // Unwatched, the game would stay in the table for good (no install, no self-update): it is
    // ended instead, and the bridge stops as the handle goes.
    process->kill_and_wait();
    return fail("Couldn't start " + name + ": the launcher could not start a thread to watch it");
  }
  running->emplace(game_id, std::move(handle));
  emit_status(*app, {game_id, true, std::nullopt});
  return nlohmann::ordered_json(nullptr);
}

void watch_game_exit(AppHandle& app, Guarded<RunningGames>& running_games, const std::string& game_id,
                     std::optional<std::int32_t> exit_code) {
  {
    auto running = running_games.lock();
    // Dropping the handle stops the bridge; stopping does not wait for it.
    running->erase(game_id);
  }
  emit_status(app, {game_id, false, exit_code});
}

}  // namespace nuvrek
