#include "install/library.hpp"

#include "install/state.hpp"

namespace nuvrek {

nlohmann::ordered_json to_json(const LibraryEntry& e) {
  auto optional = [](const auto& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = e.id;
  out["name"] = e.name;
  out["installed"] = e.installed;
  out["unfinished"] = e.unfinished;
  out["install_dir"] = optional(e.install_dir);
  out["running"] = e.running;
  out["installed_version"] = optional(e.installed_version);
  out["installed_build"] = optional(e.installed_build);
  out["channel"] = e.channel;
  return out;
}

namespace {

// Whether an install folder holds a ".partial" file anywhere, or nothing but `exe` (folders
// aside): what an install leaves when it ends before its install-state file. Stops at the first
// ".partial" file; an entry or folder that cannot be read ends the walk with false.
bool left_by_an_unfinished_install(const std::filesystem::path& folder, const std::filesystem::path& exe) {
  std::error_code ec;
  bool only_exe = true;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (std::string_view(it->path().filename().native()).ends_with(PARTIAL_SUFFIX)) return true;
    const auto type = it->symlink_status(ec).type();
    if (ec) return false;
    if (type != std::filesystem::file_type::directory && it->path() != exe) only_exe = false;
  }
  return !ec && only_exe;
}

// For a folder that holds the executable, from what its install-state file gave.
bool unfinished(const GameInfo& game, const std::filesystem::path& folder, const std::optional<std::string>& version,
                const std::optional<std::uint64_t>& build) {
  return !version && !build && left_by_an_unfinished_install(folder, folder / host_exe(game));
}

}  // namespace

bool unfinished_install(const GameInfo& game, const std::filesystem::path& folder) {
  return game.installed_in(folder) &&
         unfinished(game, folder, read_installed_version(folder), read_installed_build(folder));
}

std::optional<std::filesystem::path> default_install_dir(std::string_view name, const UserFolders& folders,
                                                         const EnvLookup& env) {
  auto data = folders.data_root(env);
  if (!data) return std::nullopt;
  return *data / "NUVREK" / "Games" / std::filesystem::path(std::string(name));
}

LibraryEntry build_library_entry(const GameInfo& game, const LauncherConfig& settings, bool running) {
  const auto folder = stored_install_dir(game_settings(settings, game.id));
  LibraryEntry entry;
  entry.id = game.id;
  entry.name = game.name;
  entry.installed = folder && game.installed_in(*folder);
  entry.running = running;
  if (folder) {
    entry.install_dir = folder->string();
    entry.installed_version = read_installed_version(*folder);
    entry.installed_build = read_installed_build(*folder);
    entry.unfinished = entry.installed && unfinished(game, *folder, entry.installed_version, entry.installed_build);
  }
  return entry;
}

nlohmann::ordered_json library(Guarded<LauncherConfig>& settings, const IsRunning& is_running) {
  const LauncherConfig copy = *settings.lock();
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const GameInfo& game : GAME_CATALOG)
    out.push_back(to_json(build_library_entry(game, copy, is_running(std::string(game.id)))));
  return out;
}

Status<> store_install_dir(Guarded<LauncherConfig>& settings, const std::filesystem::path& settings_path,
                           std::string_view game, const std::filesystem::path& dir) {
  auto locked = settings.lock();
  locked->games[std::string(game)].install_dir = dir;
  return save_settings(settings_path, *locked);
}

Result<bool> set_install_dir(Guarded<LauncherConfig>& settings, const std::filesystem::path& settings_path,
                             std::string_view game, std::string_view dir, const IsRunning& is_running) {
  const GameInfo* info = find_game(game);
  if (!info) return fail("Unknown game");
  // The running game keeps the folder it was started from.
  if (is_running(std::string(game))) return fail("Close " + std::string(info->name) + " before changing its folder.");
  const std::filesystem::path folder{std::string(dir)};
  const bool installed = info->installed_in(folder);
  NUVREK_TRY_STATUS(store_install_dir(settings, settings_path, game, folder));
  return installed;
}

}  // namespace nuvrek
