/*
 * Routes the page's launch request to launch_game, which itself rejects unknown game ids.
 */
#include "launch/commands.hpp"

#include "launch/launch.hpp"

namespace nuvrek {

std::vector<Command> launch_commands() {
  // launch_game can block on session renewal and the running-games lock.
  return {
      {"launch",
       {"game"},
       RunsOn::Task,
       [](const CommandContext& c, const PageArgs& a) { return launch_game(c.app, c.core, a["game"]); }},
  };
}

}  // namespace nuvrek
