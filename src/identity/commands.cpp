/*
 * Builds the table that ties the page's session commands to their handlers. Each runs as a task,
 * since waiting for the browser or the provider would otherwise block the UI thread; none reads
 * its page arguments.
 */
#include "identity/commands.hpp"

#include "app/core.hpp"
#include "identity/auth_flow.hpp"
#include "identity/session.hpp"

namespace nuvrek {

std::vector<Command> identity_commands() {
  return {
      {"restore_session",
       {},
       RunsOn::Task,
       [](const CommandContext& c, const PageArgs&) { return restore_session_command(*c.core->session); }},
      {"sign_in",
       {},
       RunsOn::Task,
       [](const CommandContext& c, const PageArgs&) { return sign_in_command(c.app, *c.core->idp, *c.core->session); }},
      {"sign_out",
       {},
       RunsOn::Task,
       [](const CommandContext& c, const PageArgs&) { return sign_out_command(*c.core->session, *c.core->idp); }},
  };
}

}  // namespace nuvrek
