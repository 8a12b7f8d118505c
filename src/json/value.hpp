#pragma once
// The generic JSON values of the strict reader and writer.
#include <nlohmann/json.hpp>

namespace nuvrek::json {

using Value = nlohmann::json;                 // generic value; objects sorted by key
using OrderedValue = nlohmann::ordered_json;  // what the writers produce: keys in declared order

// Nested arrays and objects deeper than this many levels minus one are refused.
inline constexpr int DEPTH_LIMIT = 128;

}  // namespace nuvrek::json
