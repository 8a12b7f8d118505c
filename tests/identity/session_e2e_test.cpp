// Sign-in, restore, refresh and sign-out end to end: the real local OpenID provider
// (dev/idp/server.js), the test browser as the desktop's http(s) handler (opened through GIO,
// as the shell opens addresses), and the session's gnome-keyring. Run under scripts/session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <atomic>
#include <future>
#include <mutex>

#include "identity/auth_flow.hpp"
#include "identity/idp.hpp"
#include "identity/session.hpp"
#include "net/http.hpp"
#include "net/url.hpp"
#include "platform/linux/secret_store.hpp"
#include "support/desktop_open.hpp"
#include "support/fake_app.hpp"
#include "support/idp_peer.hpp"
#include "support/ok.hpp"

namespace nuvrek {
namespace {

using namespace std::chrono_literals;

// The application handle as sign-in uses it: the desktop's URL opener, the UI thread (run at
// once), and a record of the window requests.
class DesktopApp final : public testing::FakeApp {
 public:
  Status<> open_url(const std::string& url) override { return testing::open_with_desktop(url); }
  void show_main_window() override { note("show_main_window"); }
  bool has_window(std::string_view label) const override { return has_main && label == MAIN_WINDOW; }
  bool unminimize_window(std::string_view label) override { return note("unminimize " + std::string(label)); }
  bool show_window(std::string_view label) override { return note("show " + std::string(label)); }
  bool focus_window(std::string_view label) override { return note("focus " + std::string(label)); }

  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  bool has_main = true;

 private:
  bool note(std::string what) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(what));
    return false;  // the requests "fail": sign-in must not care
  }
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

const std::string PILOT =
    R"({"subject":"f3b1c2d4-5e6f-4a7b-8c9d-0e1f2a3b4c5d","display_name":"Ada Pilot","email":"pilot@nuvrek.test"})";

class SessionEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { browser_home_ = std::make_unique<testing::TestBrowserHome>(); }
  static void TearDownTestSuite() { browser_home_.reset(); }

  void SetUp() override {
    setenv("NUVREK_TEST_BROWSER_ACTION", "login", 1);
    try {
      peer_ = std::make_unique<testing::IdpPeer>();
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    idp_ = std::make_shared<IdpClient>(peer_->issuer(), peer_->client_id());
    secrets_ = std::make_shared<OsSecretStore>(secret_service_name("127.0.0.1-" + random_token(9)));
    store_ = new_store();
  }
  void TearDown() override {
    if (secrets_) (void)secrets_->remove(REFRESH_TOKEN_ACCOUNT);
  }

  // A store as the next start of the launcher builds it: empty, over the same keyring entry.
  std::shared_ptr<SessionStore> new_store() {
    // The launcher's clock stands still at the test's start plus the offset, so that a second
    // ticking between two steps of a test never moves it.
    return std::make_shared<SessionStore>(idp_, secrets_, [this] { return clock_base_ + clock_offset_.load(); });
  }
  std::optional<std::string> stored() { return secrets_->get(REFRESH_TOKEN_ACCOUNT).value(); }

  void sign_in() {
    auto r = sign_in_command(app_, *idp_, *store_, 60s);
    ASSERT_OK(r);
    ASSERT_EQ(r->dump(), PILOT);
  }

  static inline std::unique_ptr<testing::TestBrowserHome> browser_home_;
  std::unique_ptr<testing::IdpPeer> peer_;
  std::shared_ptr<IdpClient> idp_;
  std::shared_ptr<OsSecretStore> secrets_;
  const std::uint64_t clock_base_ = unix_now();
  std::atomic<std::uint64_t> clock_offset_{0};
  std::shared_ptr<SessionStore> store_;
  std::shared_ptr<DesktopApp> app_ = std::make_shared<DesktopApp>();
};

TEST_F(SessionEndToEnd, SignInThenRestoreAtTheNextStart) {
  // Nothing stored yet: nobody is signed in.
  EXPECT_EQ(restore_session_command(*store_).value(), nullptr);

  sign_in();
  EXPECT_EQ(app_->requests(), (std::vector<std::string>{"unminimize main", "focus main"}));
  auto session = store_->current();
  ASSERT_OK(session);
  EXPECT_FALSE(session->access_token.empty());
  EXPECT_EQ(session->identity.display_name, "Ada Pilot");
  EXPECT_EQ(access_token(*store_).value(), session->access_token);
  const auto first_token = stored();
  ASSERT_TRUE(first_token);

  // The next start: a fresh store finds the player through the stored refresh token, which
  // the provider rotates.
  store_ = new_store();
  EXPECT_EQ(access_token(*store_).error(), "You're signed out. Sign in to continue.");
  auto restored = restore_session_command(*store_);
  ASSERT_OK(restored);
  EXPECT_EQ(restored->dump(), PILOT);
  ASSERT_TRUE(stored());
  EXPECT_NE(*stored(), *first_token);
  EXPECT_OK(store_->current());

  // Without a main window the answer is the same.
  app_->has_main = false;
  store_ = new_store();
  sign_in();
}

TEST_F(SessionEndToEnd, RefreshesWhenLessThan61SecondsRemain) {
  clock_offset_ = 0;
  sign_in();
  const auto signed_in = store_->current().value();
  const std::int64_t lifetime = signed_in.expires_at - static_cast<std::int64_t>(clock_base_);
  ASSERT_GT(lifetime, 120);
  const auto token0 = stored();

  // 61 seconds left: the session as it is.
  clock_offset_ = static_cast<std::uint64_t>(lifetime - 61);
  auto same = store_->current();
  ASSERT_OK(same);
  EXPECT_EQ(same->access_token, signed_in.access_token);
  EXPECT_EQ(stored(), token0);

  // 60 seconds left, then expired: a refresh each time, with a rotated refresh token.
  auto previous_access = signed_in.access_token;
  auto previous_refresh = token0;
  for (std::int64_t left : {60, -5}) {
    const std::int64_t expires_at = store_->current().value().expires_at;
    clock_offset_ = static_cast<std::uint64_t>(expires_at - static_cast<std::int64_t>(clock_base_) - left);
    auto renewed = store_->current();
    ASSERT_OK(renewed);
    EXPECT_NE(renewed->access_token, previous_access) << left;
    EXPECT_NE(stored(), previous_refresh) << left;
    EXPECT_EQ(renewed->identity.display_name, "Ada Pilot");
    previous_access = renewed->access_token;
    previous_refresh = stored();
  }
}

TEST_F(SessionEndToEnd, RefusedRefreshDeletesTheStoredTokenAndSignsOut) {
  sign_in();
  // The provider ends the grant (as it does when the player signs out elsewhere).
  idp_->logout(*stored());
  clock_offset_ = 7200;
  auto r = store_->current();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().player_text(), "You're signed out. Sign in to continue.");
  EXPECT_FALSE(stored());
  EXPECT_EQ(store_->current().error().kind, SessionError::Kind::SignedOut);

  // The same at start-up: restore answers null and deletes the token.
  store_ = new_store();
  clock_offset_ = 0;
  sign_in();
  idp_->logout(*stored());
  EXPECT_EQ(restore_session_command(*store_).value(), nullptr);
  EXPECT_FALSE(stored());
  EXPECT_FALSE(store_->current().ok());
}

TEST_F(SessionEndToEnd, FailedSignInsChangeNothing) {
  sign_in();
  const auto token = stored();
  const auto access = store_->current().value().access_token;

  // The player cancels at the provider, which redirects with an error and the right state.
  // The player reads a sentence; the provider's code goes to stderr.
  setenv("NUVREK_TEST_BROWSER_ACTION", "cancel", 1);
  ::testing::internal::CaptureStderr();
  auto cancelled = sign_in_command(app_, *idp_, *store_, 60s);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::HasSubstr("[sign-in] sign-in was cancelled or refused: access_denied\n"));
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error(), "Sign-in was cancelled or refused. Try again.");

  // The player closes the tab: the wait ends at its limit.
  setenv("NUVREK_TEST_BROWSER_ACTION", "close", 1);
  auto timed_out = sign_in_command(app_, *idp_, *store_, 1500ms);
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error(), "Sign-in timed out. Try again.");

  // The browser cannot be opened.
  auto no_browser = sign_in_flow(
      *idp_, *idp_, [](std::string) { return Status<>(fail("no handler")); }, 5s);
  ASSERT_FALSE(no_browser.ok());
  EXPECT_EQ(no_browser.error().log_text(), "Couldn't open your browser: no handler");

  // A redirect that carries another attempt's state.
  std::future<void> stale;
  auto mismatch = sign_in_flow(
      *idp_, *idp_,
      [&stale](std::string url) {
        auto parsed = Url::parse(url);
        std::string redirect;
        for (auto& [k, v] : form_urlencoded::parse(parsed->query().value_or("")))
          if (k == "redirect_uri") redirect = v;
        stale = std::async(std::launch::async, [redirect] {
          http::Client client;
          (void)client.send(http::get(redirect + "?code=abc&state=from-an-earlier-attempt"));
        });
        return Status<>(Ok{});
      },
      20s);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().log_text(), "the sign-in response did not match this request");
  stale.get();

  // The player stays signed in as before.
  EXPECT_EQ(stored(), token);
  EXPECT_EQ(store_->current().value().access_token, access);
}

TEST_F(SessionEndToEnd, SignOutPostsTheLogoutAndDeletesTheToken) {
  sign_in();
  const std::string token = *stored();
  EXPECT_EQ(sign_out_command(*store_, *idp_).value(), nullptr);
  EXPECT_FALSE(stored());
  EXPECT_EQ(store_->current().error().kind, SessionError::Kind::SignedOut);
  // The provider has ended the grant: the old token is refused.
  auto r = idp_->refresh(token);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, OidcError::Kind::Refused);
  // Signing out again (nothing stored) sends nothing and still answers null.
  EXPECT_EQ(sign_out_command(*store_, *idp_).value(), nullptr);
}

TEST_F(SessionEndToEnd, OverlappingRestoresLeaveThePlayerSignedIn) {
  sign_in();
  store_ = new_store();
  // The provider rotates refresh tokens and treats a retired one as stolen (it ends the grant),
  // so two restores must never refresh with the same stored token.
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  auto restore = [&] {
    start.wait();
    return restore_session_command(*store_);
  };
  auto a = std::async(std::launch::async, restore);
  auto b = std::async(std::launch::async, restore);
  go.set_value();
  auto ra = a.get(), rb = b.get();
  ASSERT_OK(ra);
  ASSERT_OK(rb);
  EXPECT_EQ(ra->dump(), PILOT);
  EXPECT_EQ(rb->dump(), PILOT);
  // Still signed in, at the provider too.
  ASSERT_TRUE(stored());
  store_ = new_store();
  auto again = restore_session_command(*store_);
  ASSERT_OK(again);
  EXPECT_EQ(again->dump(), PILOT);
}

}  // namespace
}  // namespace nuvrek
