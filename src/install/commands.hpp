#pragma once
// The page's library and install commands: library, set_install_dir, install_game, game_available.
#include <vector>

#include "dispatch/dispatch.hpp"

namespace nuvrek {

std::vector<Command> install_commands();

}  // namespace nuvrek
