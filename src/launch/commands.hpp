#pragma once
// The page's launch command: launch.
#include <vector>

#include "dispatch/dispatch.hpp"

namespace nuvrek {

std::vector<Command> launch_commands();

}  // namespace nuvrek
