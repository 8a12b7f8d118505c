/*
 * Each lookup asks getenv afresh and copies the value, so a returned text outlives later
 * environment changes.
 */
#include "common/process_env.hpp"

#include <cstdlib>

#include "common/utf8.hpp"

namespace nuvrek {

EnvLookup process_env() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (!value || !utf8::is_valid(value)) return std::nullopt;
    return std::string(value);
  };
}

}  // namespace nuvrek
