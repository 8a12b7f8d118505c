#pragma once
// The page's self-update command: launcher_update.
#include <vector>

#include "dispatch/dispatch.hpp"

namespace nuvrek {

std::vector<Command> updates_commands();

}  // namespace nuvrek
