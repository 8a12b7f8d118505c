// What the start-up checks of the buses before the first webview: the folders that WebKit's
// sandbox mounts for the session and accessibility buses.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/linux/startup.hpp"
#include "support/env_table.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

TEST(SandboxBuses, EveryBusSocketFolderTheSandboxMountsMustExist) {
  nuvrek::testing::TempDir dir;
  const std::string here = dir.path().string();
  const std::string missing = here + "/missing";
  fs::create_symlink(missing, dir.path() / "dangling");
  const std::string cwd = fs::current_path().string();
  const std::string session = "DBUS_SESSION_BUS_ADDRESS", a11y = "AT_SPI_BUS_ADDRESS";
  auto refusal = [](const std::string& variable, const std::string& folder) {
    return variable + " names a socket in a folder that does not exist (" + folder +
           "); the web view's sandbox cannot start without it";
  };
  struct Case {
    std::map<std::string, std::string> env;
    std::string failure;  // empty: no failure
  } cases[] = {
      {{}, ""},
      {{{session, "unix:path=" + missing + "/bus"}}, refusal(session, missing)},
      {{{session, "unix:path=" + missing + "/bus,guid=0123456789abcdef"}}, refusal(session, missing)},
      {{{session, "unix:guid=0123,path=" + missing + "/bus"}}, refusal(session, missing)},
      {{{session, "unix:path=" + here + "/dangling/bus"}}, refusal(session, here + "/dangling")},
      {{{session, "unix:path=nuvrek-no-such-folder/bus"}}, refusal(session, cwd + "/nuvrek-no-such-folder")},
      {{{a11y, "unix:path=" + missing + "/at-spi"}}, refusal(a11y, missing)},
      {{{session, "unix:path=" + here + "/bus"}, {a11y, "unix:path=" + missing + "/at-spi"}}, refusal(a11y, missing)},
      // The folder is there (the socket need not be: the page then runs without that bus).
      {{{session, "unix:path=" + here + "/bus"}, {a11y, "unix:path=" + here + "/at-spi,guid=1"}}, ""},
      {{{session, "unix:path=/bus"}}, ""},
      // Addresses the sandbox mounts nothing for.
      {{{session, "unix:abstract=/tmp/dbus-nuvrek"}}, ""},
      {{{session, "unix:tmpdir=" + missing}}, ""},
      {{{session, "tcp:host=127.0.0.1,port=1"}}, ""},
      {{{session, ""}, {a11y, ""}}, ""},
  };
  for (const auto& c : cases) {
    auto checked = nuvrek::check_sandbox_buses(nuvrek::testing::env_table(c.env));
    std::string shown;
    for (const auto& [k, v] : c.env) shown += k + "=" + v + " ";
    if (c.failure.empty()) {
      EXPECT_TRUE(checked.ok()) << shown << checked.error();
    } else {
      ASSERT_FALSE(checked.ok()) << shown;
      EXPECT_EQ(checked.error(), c.failure) << shown;
    }
  }
}

}  // namespace
