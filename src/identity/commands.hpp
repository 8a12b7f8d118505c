#pragma once
// The page's session commands: restore_session, sign_in, sign_out.
#include <vector>

#include "dispatch/dispatch.hpp"

namespace nuvrek {

std::vector<Command> identity_commands();

}  // namespace nuvrek
