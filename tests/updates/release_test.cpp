/*
 * Feeds hand-built HTTP replies to parse_feed and checks whether each gives an offer, nothing or
 * an error, then pins the text of the signed release comment. Each result is flattened into one
 * string, so a table row can state it whole.
 */
#include "updates/release.hpp"

#include <gtest/gtest.h>

namespace nuvrek {
namespace {

TEST(ReleaseFeed, ReadsEitherFormAndOffersOnlyNewerReleases) {
  // 0.1.8 is the running version that the rows are measured against.
  const UpdaterSettings settings{"http://127.0.0.1:1/feed", "", "linux-x86_64", *parse_semver("0.1.8")};
  struct Case {
    const char* name;
    long status;
    std::string body;
    std::string outcome;  // "none", "offer {version} {url} {signature}" or "error: {text}"
  };
  // By semantic version order 0.2.0-rc.1 is above 0.1.8, 0.1.8-rc.1 is below it, and 0.1.8+7
  // equals it. The version decides before the download is looked for: 0.1.7 without a download is
  // "none", while 0.1.9 without one is an error. In the wrong-type row, column 26 is the position
  // of the 7 in the body.
  const std::vector<Case> cases = {
      {"per platform", 200,
       R"({"version":"0.1.9","notes":5,"platforms":{"windows-x86_64":{"url":"w","signature":"ws"},
          "linux-x86_64":{"url":"l","signature":"ls"}}})",
       "offer 0.1.9 l ls"},
      {"at the top", 200, R"({"version":"0.2.0-rc.1","url":"u","signature":"s","pub_date":null})",
       "offer 0.2.0-rc.1 u s"},
      {"the same version with build metadata", 200, R"({"version":"0.1.8+7","url":"u","signature":"s"})", "none"},
      {"an older version", 200, R"({"version":"0.1.8-rc.1","url":"u","signature":"s"})", "none"},
      {"no release", 204, "", "none"},
      {"an equal version for other platforms only", 200,
       R"({"version":"0.1.8","platforms":{"windows-x86_64":{"url":"w","signature":"ws"}}})", "none"},
      {"an older version without a download", 200, R"({"version":"0.1.7"})", "none"},
      {"a newer version for other platforms only", 200,
       R"({"version":"0.1.9","platforms":{"windows-x86_64":{"url":"w","signature":"ws"}}})",
       "error: the release feed has no release for linux-x86_64"},
      {"no download named", 200, R"({"version":"0.1.9"})", "error: the release feed names no download and signature"},
      {"a version that is not semantic", 200, R"({"version":"0.1.9.1","url":"u","signature":"s"})",
       "error: the release feed is not a release: invalid version 0.1.9.1"},
      {"a url of the wrong type", 200, R"({"version":"0.1.9","url":7,"signature":"s"})",
       "error: the release feed is not a release: invalid type: integer `7`, expected a string at line 1 column 26"},
      {"a status that is no success", 404, "", "error: the release feed answered 404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::Response reply;
    reply.status = c.status;
    reply.body = c.body;
    auto offer = parse_feed(reply, settings);
    // The order matters: the error is ruled out before value() is used, and an empty offer before
    // its fields are read.
    std::string outcome = !offer           ? "error: " + offer.error()
                          : !offer.value() ? "none"
                                           : "offer " + offer.value()->version + " " + offer.value()->url + " " +
                                                 offer.value()->signature;
    EXPECT_EQ(outcome, c.outcome);
  }
  // The self-update tests sign their releases with a trusted comment of this same form, so a
  // change here must be made there too.
  EXPECT_EQ(release_comment("linux-x86_64", "0.1.9"), "launcher linux-x86_64 0.1.9");
}

}  // namespace
}  // namespace nuvrek
