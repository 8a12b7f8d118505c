/*
 * Joins the subsystems' command lists into one table and dispatches page commands through it with
 * the shared task runner.
 */
#include "app/commands.hpp"

#include "dispatch/tasks.hpp"
#include "identity/commands.hpp"
#include "install/commands.hpp"
#include "launch/commands.hpp"
#include "store/commands.hpp"
#include "updates/commands.hpp"

namespace nuvrek {

const CommandTable& launcher_commands() {
  // One line a subsystem.
  static const CommandTable table({
      identity_commands(),
      install_commands(),
      launch_commands(),
      store_commands(),
      updates_commands(),
  });
  return table;
}

bool dispatch_command(const CommandContext& context, std::string_view name, const CommandArgs& args,
                      Responder& responder) {
  return launcher_commands().dispatch(context, name, args, responder, task_runner());
}

}  // namespace nuvrek
