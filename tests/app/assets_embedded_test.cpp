// The launcher's own page as the build embeds it: exactly the files of ui/dist, and its start page
// served with the configured policy and one hash per script.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "app/app_context.hpp"
#include "support/asset_table_check.hpp"

namespace {

using namespace asset_check;

const fs::path UI = fs::path(NUVREK_SOURCE_DIR) / "ui";

// Holds the lock that the page build takes on ui/, so that no build in another folder rewrites
// ui/dist while it is read.
struct UiLock {
  int fd = ::open(UI.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  UiLock() { EXPECT_EQ(::flock(fd, LOCK_SH), 0); }
  ~UiLock() { ::close(fd); }
};

TEST(EmbeddedAssets, HoldExactlyTheBuiltPage) {
  UiLock lock;
  ASSERT_TRUE(fs::exists(UI / "dist/index.html")) << "the page is built into ui/dist by the build";
  expect_table_matches(nuvrek::embedded_asset_table(), UI / "dist");
}

TEST(EmbeddedAssets, StartPageCarriesThePolicyAndEveryScriptHash) {
  UiLock lock;
  std::size_t scripts = 0;
  for (const auto& [key, _] : files_below(UI / "dist")) scripts += key.ends_with(".js");
  ASSERT_GT(scripts, 0u);
  const std::string policy = nuvrek::content_security_policy();
  for (const char* path : {"/", "/index.html", "/library"}) {
    const auto r = nuvrek::serve_app_request(nuvrek::embedded_asset_table(), policy, path);
    ASSERT_EQ(r.status, 200);
    ASSERT_EQ(r.headers.size(), 1u);
    const std::string& csp = r.headers[0].second;
    ASSERT_EQ(csp.rfind(policy + "; script-src 'self' 'sha256-", 0), 0u) << csp;
    std::size_t hashes = 0;
    for (auto at = csp.find("'sha256-"); at != std::string::npos; at = csp.find("'sha256-", at + 1)) ++hashes;
    EXPECT_EQ(hashes, scripts) << csp;
  }
}

}  // namespace
