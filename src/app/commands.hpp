#pragma once
// The launcher's page commands: every subsystem's command list joined into one table.
#include <string_view>

#include "dispatch/dispatch.hpp"

namespace nuvrek {

// The launcher's commands: only those whose body exists.
const CommandTable& launcher_commands();

// The shell's command handler (UI thread): launcher_commands() over task_runner().
bool dispatch_command(const CommandContext& context, std::string_view name, const CommandArgs& args,
                      Responder& responder);

}  // namespace nuvrek
