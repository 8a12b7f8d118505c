/*
 * Checks version parsing and ordering: text goes through parse_semver, and compare_precedence is
 * judged only by the sign of its result, or by zero for equal rank.
 */
#include "updates/version.hpp"

#include <gtest/gtest.h>

namespace nuvrek {
namespace {

TEST(SemVer, Parse) {
  EXPECT_EQ(*parse_semver("0.1.8"), (SemVer{0, 1, 8, "", ""}));
  // The pre-release and build parts are stored without their leading "-" and "+".
  EXPECT_EQ(*parse_semver("10.20.30-rc.1+build.5"), (SemVer{10, 20, 30, "rc.1", "build.5"}));
  // Covers empty text, a wrong count of numbers, leading zeros (also in a numeric pre-release
  // part), letters, and a "-" or "+" with nothing after it.
  for (const char* bad : {"", "0.1", "0.1.8.1", "01.1.8", "0.1.x", "0.1.8-", "0.1.8-01", "0.1.8+", "a.b.c", "0..8"}) {
    EXPECT_FALSE(parse_semver(bad).ok()) << bad;
  }
}

TEST(SemVer, PrecedenceIgnoresBuildMetadata) {
  // Each row: lower, higher. semver.org's own chain first.
  const std::vector<std::pair<const char*, const char*>> ordered = {
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta", "1.0.0-beta.2"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-rc.1", "1.0.0"},
      {"0.1.8", "0.1.9"},
      {"0.1.9", "0.2.0"},
      {"0.9.99", "1.0.0"},
      {"0.1.8+1", "0.1.9-rc.1"},
      {"0.1.10", "0.1.11+zz"},
  };
  // The beta.2 and beta.11 row fails if numeric parts are compared as text, where "11" sorts
  // before "2".
  for (const auto& [low, high] : ordered) {
    SCOPED_TRACE(std::string(low) + " < " + high);
    EXPECT_LT(compare_precedence(*parse_semver(low), *parse_semver(high)), 0);
    // Swapping the operands must flip the sign; a comparison that always returned a negative
    // number would pass the check above.
    EXPECT_GT(compare_precedence(*parse_semver(high), *parse_semver(low)), 0);
  }
  // Build metadata alone never makes a release newer (or older).
  for (const auto& [a, b] : std::vector<std::pair<const char*, const char*>>{
           {"0.1.8+1", "0.1.8"}, {"0.1.8+2", "0.1.8+1"}, {"1.0.0-rc.1+x", "1.0.0-rc.1"}}) {
    SCOPED_TRACE(std::string(a) + " == " + b);
    EXPECT_EQ(compare_precedence(*parse_semver(a), *parse_semver(b)), 0);
  }
}

}  // namespace
}  // namespace nuvrek
