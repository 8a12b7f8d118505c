#pragma once
// Environment lookups go through this one function type, so that code which reads the environment
// can be handed a table in tests; process_env() is the process's own environment.
#include <functional>
#include <optional>
#include <string>

namespace nuvrek {

using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process's own environment (getenv): a variable's value when it is set and valid UTF-8
// (the empty text included); nothing when it is unset or its value is not valid UTF-8.
EnvLookup process_env();

}  // namespace nuvrek
