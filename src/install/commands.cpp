/*
 * Builds the table that ties the page's library and install command names to their handlers. Each
 * entry names its arguments, runs as a task and passes the core, the app where needed, and the
 * arguments to the function that does the work.
 */
#include "install/commands.hpp"

#include "app/core.hpp"
#include "install/available.hpp"
#include "install/game_install.hpp"
#include "install/library.hpp"

namespace nuvrek {

std::vector<Command> install_commands() {
  return {
      {"library",
       {},
       RunsOn::Task,
       [](const CommandContext& c, const PageArgs&) -> CommandReply { return library(*c.core); }},
      {"set_install_dir",
       {"game", "dir"},
       RunsOn::Task,
       [](const CommandContext& c, const PageArgs& a) -> CommandReply {
         auto found = set_install_dir(*c.core, a["game"], a["dir"]);
         // The failure and the value are converted to a reply separately, the value by way of
         // JSON.
         if (!found) return Err{std::move(found).error()};
         return nlohmann::ordered_json(*found);
       }},
      {"install_game",
       {"game"},
       RunsOn::Task,
       [](const CommandContext& c, const PageArgs& a) { return install_game(*c.app, *c.core, a["game"]); }},
      {"game_available",
       {"game"},
       RunsOn::Task,
       [](const CommandContext& c, const PageArgs& a) -> CommandReply {
         return game_available(*c.app, *c.core, a["game"]);
       }},
  };
}

}  // namespace nuvrek
