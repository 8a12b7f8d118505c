#pragma once
// Semantic versions (semver.org 2.0.0): the launcher's own version and the versions a release
// feed offers.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace nuvrek {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release identifiers after "-", empty for none
  std::string build;  // build metadata after "+", empty for none
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// "MAJOR.MINOR.PATCH" with optional "-pre" and "+build"; numbers without leading zeros.
Result<SemVer> parse_semver(std::string_view text);

// Precedence order: major, minor, patch, then a pre-release sorts before the release itself and
// pre-releases compare identifier by identifier. Build metadata takes no part: "0.1.8+1" and
// "0.1.8" are the same release. Negative, zero or positive as a is lower, equal or higher.
int compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace nuvrek
