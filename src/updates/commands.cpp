/*
 * Registers launcher_update to run on the UI thread, where it ignores the page's arguments and
 * works on the context's state.
 */
#include "updates/commands.hpp"

#include "updates/state.hpp"

namespace nuvrek {

std::vector<Command> updates_commands() {
  return {
      {"launcher_update",
       {},
       RunsOn::UiThread,
       [](const CommandContext& c, const PageArgs&) -> CommandReply { return launcher_update(*c.state); }},
  };
}

}  // namespace nuvrek
