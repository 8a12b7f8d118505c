#pragma once
// The real launcher signed in as the local provider's test account, for end-to-end tests of what
// comes after sign-in:
//
//   SignedInLauncher app({{"NUVREK_GAMES_CDN", cdn.url()}});   // more variables for the launcher
//   ASSERT_TRUE(app.ready()) << app.why();
//   LauncherSession& page = app.page();
//   ASSERT_TRUE(page.click_button("Install"));
//
// It owns the throw-away XDG folders with the test browser registered, the identity provider on a
// loopback address of its own, WebKitWebDriver and the session. When it goes, the launcher ends
// and the test fails if any code, token or PKCE verifier the provider handed out or received
// (or a secret given to add_secret) appears in the launcher's output (standard output and error,
// every diagnostic line). Its program must run on a private
// bus with a keyring of its own:
//   int main(int argc, char** argv) {
//     return run_tests_on_private_bus(argc, argv, "NUVREK_TEST_PRIVATE_KEYRING", Keyring::OfItsOwn);
//   }
#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "support/child_process.hpp"
#include "support/idp_peer.hpp"
#include "support/issued_secrets.hpp"
#include "support/webdriver.hpp"

namespace nuvrek::testing {

// The main view with the test account's name in the account menu.
inline constexpr const char* SHOWS_SIGNED_IN_SHELL =
    "const b = document.querySelector('[aria-label=\"Account menu\"]');"
    "return document.querySelector('.shell') !== null && b !== null && b.textContent.includes('Ada Pilot');";
inline constexpr const char* SHOWS_SIGN_IN_BUTTON =
    "const b = [...document.querySelectorAll('button')].find(b => b.textContent.includes('Sign in with NUVREK'));"
    "return b !== undefined && !b.disabled;";

class SignedInLauncher {
 public:
  // extra: variables for the launcher beside its folders and the provider (NUVREK_GAMES_CDN, ...).
  explicit SignedInLauncher(const ChildEnv& extra = {})
      : SignedInLauncher([&extra](const IdpPeer&) { return extra; }) {}
  // For peers that need the provider (the pay service asks it about tokens): called once the
  // provider runs, it gives the launcher's further variables.
  explicit SignedInLauncher(const std::function<ChildEnv(const IdpPeer&)>& peers) {
    try {
      browser_ = std::make_unique<TestBrowserHome>();  // this process's XDG folders
      setenv("NUVREK_TEST_BROWSER_ACTION", "login", 1);
      setenv("NUVREK_IDP_ISSUED_LOG", issued_log().c_str(), 1);
      peer_ = std::make_unique<IdpPeer>(random_loopback_host());
      unsetenv("NUVREK_IDP_ISSUED_LOG");
    } catch (const std::exception& e) {
      why_ = e.what();
      return;
    }
    const std::filesystem::path& home = browser_->path();
    env_ = {
        {"HOME", home.string()},
        {"XDG_CACHE_HOME", (home / "cache").string()},
        {"NUVREK_CONFIG_PATH", (home / "launcher.json").string()},
        {"NUVREK_ISSUER", peer_->issuer()},
        {"NUVREK_CLIENT_ID", peer_->client_id()},
        {"ASAN_OPTIONS", "detect_leaks=0"},
    };
    try {
      for (const auto& [key, value] : peers(*peer_)) env_[key] = value;
    } catch (const std::exception& e) {
      why_ = e.what();
      return;
    }
    driver_ = std::make_unique<WebDriver>(env_, home / "driver.txt");
    if (!driver_->ready()) {
      why_ = "WebKitWebDriver did not start: " + driver_->errors();
      return;
    }
    page_ = std::make_unique<LauncherSession>(*driver_);
    if (!page_->ok()) {
      why_ = "no WebDriver session on the launcher: " + page_->failure() + driver_->errors();
      return;
    }
    if (!eventually([&] {
          return page_->script(SHOWS_SIGN_IN_BUTTON) == true || page_->script(SHOWS_SIGNED_IN_SHELL) == true;
        })) {
      why_ = "the launcher showed neither the sign-in screen nor the shell: " + page_->page_text();
      return;
    }
    if (page_->script(SHOWS_SIGNED_IN_SHELL) != true) {
      page_->click_button("Sign in with NUVREK");
      if (!eventually([&] { return page_->script(SHOWS_SIGNED_IN_SHELL) == true; })) {
        why_ = "sign-in did not reach the shell: " + page_->page_text();
        return;
      }
    }
    ready_ = true;
  }

  ~SignedInLauncher() {
    if (!browser_) return;
    page_.reset();  // the launcher ends with its session
    auto secrets = read_issued_secrets(issued_log());
    secrets.insert(secrets.end(), extra_secrets_.begin(), extra_secrets_.end());
    const auto found = secrets_in(read_bytes(browser_->path() / "driver.txt"), secrets);
    for (const auto& f : found) ADD_FAILURE() << "the launcher's output holds a secret: " << f;
  }
  SignedInLauncher(const SignedInLauncher&) = delete;
  SignedInLauncher& operator=(const SignedInLauncher&) = delete;

  // A secret of the test's own that the launcher's output must not hold either.
  void add_secret(std::string kind, std::string value) {
    extra_secrets_.push_back({std::move(kind), std::move(value)});
  }
  // What the provider handed out and received so far.
  std::vector<IssuedSecret> issued() const { return read_issued_secrets(issued_log()); }

  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }
  LauncherSession& page() { return *page_; }
  const IdpPeer& provider() const { return *peer_; }
  const std::filesystem::path& home() const { return browser_->path(); }
  // The launcher's environment (for a second start by restart()).
  const ChildEnv& env() const { return env_; }
  // Ends this launcher and starts the next one on the same folders (it restores the session).
  bool restart() {
    page_.reset();
    page_ = std::make_unique<LauncherSession>(*driver_);
    return page_->ok() && eventually([&] { return page_->script(SHOWS_SIGNED_IN_SHELL) == true; });
  }

 private:
  std::filesystem::path issued_log() const { return browser_->path() / "issued.txt"; }

  std::unique_ptr<TestBrowserHome> browser_;
  std::vector<IssuedSecret> extra_secrets_;
  std::unique_ptr<IdpPeer> peer_;
  ChildEnv env_;
  std::unique_ptr<WebDriver> driver_;
  std::unique_ptr<LauncherSession> page_;
  bool ready_ = false;
  std::string why_;
};

}  // namespace nuvrek::testing
