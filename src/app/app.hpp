#pragma once
// The launcher's start: run() declares the application, builds the application context on a
// thread of its own, and hands the main thread to the desktop's main loop. setup() runs once on the UI
// thread when the main window exists, before its page loads; on_second_instance() runs for every
// later start of the launcher in the same session.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/process_env.hpp"
#include "common/result.hpp"

namespace nuvrek {

class AppHandle;
struct AppContext;
struct Core;
struct Platform;
class UserFolders;
struct LauncherConfig;
struct UpdaterSettings;

// The library's one entry point; the executable's main() returns what it returns (or the
// process ends inside it). Exit codes: 0 when the last window closes or a second start has handed
// over (or given up on a running launcher that does not answer); 101 when start-up or set-up fails.
int run(int argc, char** argv);

// The settings file: $NUVREK_CONFIG_PATH when set and valid UTF-8 (an empty value included),
// else "launcher.json" in {user config folder}/{identifier}. Nothing is created on disk.
Result<std::filesystem::path> settings_path(const UserFolders& folders, const EnvLookup& env,
                                            const std::string& identifier);

// Builds Core from the settings of the context's identifier, with the context's manifest key;
// run() registers it for the commands before the page loads. Fails with Core's text (settings
// unreadable or invalid) or "unknown path" when there is no configuration folder.
Result<std::shared_ptr<Core>> setup(const Platform& platform, const EnvLookup& env, const AppContext& context);

// The self-update settings: the context's release feed and trusted key, this build's platform and
// version. Development and test builds (NUVREK_RELEASE_FEED_FROM_ENV) read the feed address from
// $NUVREK_RELEASE_FEED when it is set; other builds only ever ask the maker's feed.
UpdaterSettings updater_settings(const AppContext& context, const EnvLookup& env);

// Where the folder picker opens when the page names no folder (it is how the player shows where
// the game is): the game's install folder from the settings, else the folder that default
// install folders go in ({user data folder}/NUVREK/Games); empty when there is neither.
std::string picker_start_folder(const LauncherConfig& settings, const UserFolders& folders, const EnvLookup& env);

// A later start of the launcher: brings the main window back (un-minimise, then focus) when it
// exists; what was forwarded is not used.
void on_second_instance(AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace nuvrek
