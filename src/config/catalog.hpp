#pragma once
// The built-in game catalogue and the maker's two service environments.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/hosts.hpp"

namespace nuvrek {

// Which of the maker's two service environments an address belongs to. The launcher runs in
// Live; Test only names the other environment, whose addresses the loader replaces.
enum class Environment { Live, Test };
std::string_view to_string(Environment e);  // "Live" or "Test"

// One game of the built-in catalogue.
struct GameInfo {
  std::string_view id;
  std::string_view name;
  std::string_view windows_exe;
  std::string_view macos_exe;
  std::string_view linux_exe;
  std::optional<std::string_view> live_server_url;
  std::optional<std::string_view> test_server_url;

  // Whether the game's executable on this platform (host_exe) is in `folder`: anything at that
  // path counts; an empty folder text, or any error, does not.
  bool installed_in(const std::filesystem::path& folder) const;

  // The game's server address in an environment, if it has one.
  constexpr std::optional<std::string_view> server_url(Environment e) const {
    return e == Environment::Live ? live_server_url : test_server_url;
  }
};

inline constexpr std::array<GameInfo, 1> GAME_CATALOG{{
    {"quenthara", "Quenthara", "Quenthara.exe", "Quenthara.app/Contents/MacOS/Quenthara", hosts::QUENTHARA_EXE,
     hosts::QUENTHARA_LIVE_SERVER, hosts::QUENTHARA_TEST_SERVER},
}};

// The catalogue entry whose id equals `id` byte for byte, or null.
const GameInfo* find_game(std::string_view id);
// The game's executable, relative to its install folder, on this platform.
constexpr std::string_view host_exe(const GameInfo& game) { return game.linux_exe; }
// The id with ASCII a-z in upper case, as environment variable names use it.
std::string upper_id(std::string_view id);

}  // namespace nuvrek
