// The sign-in screen's button on the real launcher, driven through WebKitWebDriver: the
// launcher opens the local provider in the desktop's browser (the test browser), lands signed
// in and shows the shell; started again, it restores the session from the keyring.
//
// The program re-runs itself on a D-Bus session of its own with a keyring of its own
// (scripts/session's keyring part), so that its launcher never meets another test's.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "support/ok.hpp"
#include "common/encoding.hpp"
#include "support/idp_peer.hpp"
#include "platform/secret_store.hpp"
#include "identity/session.hpp"
#include "support/private_bus.hpp"
#include "support/webdriver.hpp"

namespace {

namespace fs = std::filesystem;
using nuvrek::testing::eventually;
using nuvrek::testing::LauncherSession;
using nuvrek::testing::WebDriver;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* SHOWS_SHELL =
    "const b = document.querySelector('[aria-label=\"Account menu\"]');"
    "return document.querySelector('.shell') !== null && b !== null && b.textContent.includes('Ada Pilot');";
constexpr const char* SHOWS_SIGN_IN =
    "const b = [...document.querySelectorAll('button')].find(b => b.textContent.includes('Sign in with NUVREK'));"
    "return b !== undefined && !b.disabled;";

TEST(SignInWebDriver, ButtonSignsInAndTheNextStartRestores) {
  const nuvrek::testing::TestBrowserHome browser;  // this process's XDG folders
  const fs::path& home = browser.path();
  setenv("NUVREK_TEST_BROWSER_ACTION", "login", 1);
  nuvrek::testing::IdpPeer peer(nuvrek::testing::random_loopback_host());
  const nuvrek::testing::ChildEnv env = {
      {"HOME", home.string()},
      {"XDG_CACHE_HOME", (home / "cache").string()},
      {"NUVREK_CONFIG_PATH", (home / "launcher.json").string()},
      {"NUVREK_ISSUER", peer.issuer()},
      {"NUVREK_CLIENT_ID", peer.client_id()},
      {"ASAN_OPTIONS", "detect_leaks=0"},
  };
  WebDriver driver(env, home / "driver.txt");
  ASSERT_TRUE(driver.ready()) << driver.errors();

  nuvrek::OsSecretStore entry(nuvrek::secret_service_name(peer.issuer().substr(7, peer.issuer().find(':', 7) - 7)));
  {
    LauncherSession launcher(driver);
    ASSERT_TRUE(launcher.ok()) << launcher.failure();
    ASSERT_TRUE(eventually([&] { return launcher.script(SHOWS_SIGN_IN) == true; }));
    ASSERT_TRUE(launcher.click_button("Sign in with NUVREK"));
    ASSERT_TRUE(eventually([&] { return launcher.script(SHOWS_SHELL) == true; }))
        << launcher.page_text();
    EXPECT_TRUE(entry.get(nuvrek::REFRESH_TOKEN_ACCOUNT).value());
    launcher.screenshot(fs::path(NUVREK_BINARY_DIR) / "tests" / "signin_webdriver_signed_in.png");
  }
  {
    // The next start: straight to the shell, from the stored refresh token.
    LauncherSession launcher(driver);
    ASSERT_TRUE(launcher.ok()) << launcher.failure();
    ASSERT_TRUE(eventually([&] { return launcher.script(SHOWS_SHELL) == true; }))
        << launcher.page_text();
  }
  (void)entry.remove(nuvrek::REFRESH_TOKEN_ACCOUNT);
}

}  // namespace

int main(int argc, char** argv) {
  return nuvrek::testing::run_tests_on_private_bus(argc, argv, "NUVREK_TEST_PRIVATE_KEYRING", nuvrek::testing::Keyring::OfItsOwn);
}
