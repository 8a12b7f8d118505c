// The sign-in screen's button on the real launcher, driven through WebKitWebDriver: the
// launcher opens the local provider in the desktop's browser (the test browser), lands signed
// in and shows the shell; started again, it restores the session from the keyring.
//
// The program re-runs itself on a D-Bus session of its own with a keyring of its own
// (scripts/session's keyring part), so that its launcher never meets another test's.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "identity/session.hpp"
#include "platform/linux/secret_store.hpp"
#include "support/private_bus.hpp"
#include "support/signed_in_launcher.hpp"

namespace {

namespace fs = std::filesystem;

TEST(SignInWebDriver, ButtonSignsInAndTheNextStartRestores) {
  // Presses "Sign in with NUVREK"; the test browser logs in at the provider.
  nuvrek::testing::SignedInLauncher app;
  ASSERT_TRUE(app.ready()) << app.why();
  const std::string& issuer = app.provider().issuer();
  nuvrek::OsSecretStore entry(nuvrek::secret_service_name(issuer.substr(7, issuer.find(':', 7) - 7)));
  EXPECT_TRUE(entry.get(nuvrek::REFRESH_TOKEN_ACCOUNT).value());
  EXPECT_TRUE(app.page().screenshot(fs::path(NUVREK_BINARY_DIR) / "tests" / "signin_webdriver_signed_in.png"))
      << "no picture of the window";

  // The next start: straight to the shell, from the stored refresh token.
  ASSERT_TRUE(app.restart()) << app.page().page_text();
  (void)entry.remove(nuvrek::REFRESH_TOKEN_ACCOUNT);
}

TEST(SignInWebDriver, NoSecretOfTheSessionReachesTheLaunchersOutput) {
  // Sign-in (code, verifier, the first tokens), a restart (a refresh), a sign-out (the refresh
  // token posted once more): the launcher's output is checked for all of them when `app` goes.
  std::set<std::string> kinds;
  {
    nuvrek::testing::SignedInLauncher app;
    ASSERT_TRUE(app.ready()) << app.why();
    ASSERT_TRUE(app.restart()) << app.page().page_text();
    const auto signed_out = app.page().invoke("sign_out");
    EXPECT_TRUE(signed_out.contains("ok")) << signed_out.dump();
    for (const auto& s : app.issued()) kinds.insert(s.kind);
  }
  // The check had something to look for.
  for (const char* kind : {"authorization_code", "code_verifier", "access_token", "refresh_token", "id_token"})
    EXPECT_TRUE(kinds.count(kind)) << "the provider noted no " << kind;
}

}  // namespace

int main(int argc, char** argv) {
  return nuvrek::testing::run_tests_on_private_bus(argc, argv, "NUVREK_TEST_PRIVATE_KEYRING",
                                                   nuvrek::testing::Keyring::OfItsOwn);
}
