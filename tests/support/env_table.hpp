#pragma once
// An environment for code that reads it through EnvLookup: exactly the variables given.
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "common/process_env.hpp"

namespace nuvrek::testing {

inline EnvLookup env_table(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace nuvrek::testing
