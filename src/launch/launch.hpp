#pragma once
// Starting the installed game for the signed-in player: its launch plan, the page's `launch`
// command and the watch for the game's end, which reports both ends as "game-status".
//
// Each launch gets its own bridge (launch/bridge_server.hpp). The game learns the bridge's
// address, the secret, its id and its server from four environment variables. The running-games
// table holds the game from the moment it has started until its process has ended; removing the
// entry stops the bridge.
//
// Nothing here writes the plan, the environment or the secret to a log or into an error text.
//
// Threads and locks: launch_game and watch_game_exit take the running-games lock (the outer
// lock) and may wait for it; launch_game holds it to its end, across a token renewal on
// the network and the start of the bridge and the process, so both run on task threads only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/guarded.hpp"
#include "common/result.hpp"
#include "config/catalog.hpp"
#include "config/settings.hpp"
#include "dispatch/dispatch.hpp"
#include "dispatch/tasks.hpp"
#include "json/strict.hpp"
#include "launch/bridge_handle.hpp"

namespace nuvrek {

class AppHandle;
class BridgeHost;
class ProcessStarter;  // platform/process.hpp
class SessionStore;

// The event that reports a game's start and end.
inline constexpr std::string_view GAME_STATUS_EVENT = "game-status";

// Everything needed to start the game.
struct LaunchPlan {
  std::filesystem::path program;      // the install folder joined with the catalogue's executable
  std::vector<std::string> args;      // empty for every launch
  std::filesystem::path current_dir;  // the install folder
  // Laid over the launcher's environment in this order: NUVREK_LAUNCHER_IPC,
  // NUVREK_LAUNCHER_SECRET, NUVREK_LAUNCHER_GAME, {ID}_SERVER_URL.
  std::vector<std::pair<std::string, std::string>> env;
};

struct LaunchPlanError {
  enum class Kind { NotInstalled, ExeMissing, Unfinished };
  Kind kind = Kind::NotInstalled;
  std::string name;  // the game's display name
  std::string exe;   // ExeMissing: the executable's path as it was looked for

  // "{name} is not installed" / "{name} is not where it was installed: {exe}" / "{name} isn't
  // fully installed. Press Update to finish installing it.": the player's text and the log's.
  std::string player_text() const;
  std::string log_text() const { return player_text(); }
};
static_assert(ReportedError<LaunchPlanError>);

// Whether an install folder that holds the game's executable holds an install that did not
// finish, so that the game's other files may be missing. Reads the disk.
using UnfinishedInstall = std::function<bool(const GameInfo& game, const std::filesystem::path& folder)>;

// The plan for a game from its settings: no install folder (stored_install_dir: none stored, or an
// empty text) is NotInstalled; an executable whose metadata cannot be read (for whatever reason)
// is ExeMissing; a folder that `unfinished` (when given) finds unfinished is Unfinished. Touches
// nothing else: one stat() of the executable and what `unfinished` reads, no lock.
Result<LaunchPlan, LaunchPlanError> launch_plan(const GameInfo& game, const GameSettings& settings,
                                                std::string_view bridge_url, std::string_view secret,
                                                const UnfinishedInstall& unfinished = {});

// The payload of "game-status": {"game", "running", "exit_code"} in this order.
struct GameStatus {
  std::string game;
  bool running = false;
  std::optional<std::int32_t> exit_code;  // null while running and when none could be had
};
const json::Record<GameStatus>& game_status_record();

// What a launch works with of the running launcher. The references outlive the call.
struct LaunchTarget {
  // The running-games table, kept by the watch for the game's end. It may be held across waits (a
  // launch holds it through the session's renewal and the start of the game): task threads only,
  // and taken before any other lock.
  std::shared_ptr<Guarded<RunningGames>> running;
  SessionStore& session;
  Guarded<LauncherConfig>& settings;  // a short lock
  std::shared_ptr<BridgeHost> host;   // what the game's bridge may ask of the launcher
  ProcessStarter& processes;          // starts the game
  UnfinishedInstall unfinished;       // the install's check of the folder
  // Starts the watch for the game's end on a thread of its own; false when no thread could be
  // made (the task is then destroyed unrun).
  std::function<bool(Task)> start_watch = [](Task task) { return task_runner().spawn(std::move(task)); };
};

// The page's `launch`: starts the game and answers null once it runs and its running event has
// been sent, or one text for the player. Blocks its (task) thread: it holds the running-games lock
// throughout, renews the session if it is about to expire (a request to the identity provider,
// under the session lock), takes the settings lock briefly inside it, and starts the bridge and
// the game's process. A task then waits for the process to end and calls watch_game_exit; when
// that task cannot be started, the game is ended at once and the launch fails, since nothing would
// ever take it out of the table.
CommandReply launch_game(const std::shared_ptr<AppHandle>& app, const LaunchTarget& target, const std::string& game_id);

// After the game's process has ended: takes the game out of the running-games table (which
// stops its bridge) and sends its stopped event. Waits for the running-games lock, so the stopped
// event always follows the running one; stopping the bridge does not wait for it.
void watch_game_exit(AppHandle& app, Guarded<RunningGames>& running, const std::string& game_id,
                     std::optional<std::int32_t> exit_code);

}  // namespace nuvrek
