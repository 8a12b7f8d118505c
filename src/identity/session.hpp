#pragma once
// The signed-in player's session, held in memory for the whole launcher, and the page's session
// commands. Only the refresh token outlives the process, in the credential store under the
// account "refresh_token".
//
// Threads: everything here blocks (credential store, token requests); call it from a task's
// thread, never from the UI thread. The session lock is held across a token refresh, so
// refreshes run one at a time; waiters get the lock in arrival order.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/result.hpp"
#include "identity/oidc.hpp"
#include "platform/secret_store.hpp"

namespace nuvrek {

// The account under which the refresh token is stored.
inline constexpr std::string_view REFRESH_TOKEN_ACCOUNT = "refresh_token";

// The player as the page and games see them.
struct Identity {
  std::string subject;
  std::string display_name;  // may be empty
  std::optional<std::string> email;

  // name, then preferred_username: the first that, trimmed, is non-empty and has no "@".
  static Identity from_claims(const IdClaims& claims);
  bool operator==(const Identity&) const = default;
};

// {"subject", "display_name", "email"} in this order; email null when absent.
nlohmann::ordered_json to_json(const Identity& identity);

// The tokens of one signed-in player. Never written anywhere.
struct Session {
  std::string access_token;
  std::string id_token;
  Identity identity;
  std::int64_t expires_at = 0;  // Unix seconds
};

struct SessionError {
  enum class Kind {
    SignedOut,
    Oidc,      // oidc holds the protocol's error
    Keychain,  // detail holds the credential store's text
  };
  Kind kind = Kind::SignedOut;
  OidcError oidc;
  std::string detail;

  static SessionError signed_out() { return {Kind::SignedOut, {}, {}}; }
  static SessionError from(OidcError e) { return {Kind::Oidc, std::move(e), {}}; }
  static SessionError keychain(std::string text) { return {Kind::Keychain, {}, std::move(text)}; }

  // "You're signed out. Sign in to continue." for SignedOut, else log_text().
  std::string player_text() const;
  // "signed out", the OidcError's text, or "keychain: {}".
  std::string log_text() const;
};
static_assert(ReportedError<SessionError>);

// Renews tokens at the identity provider (IdpClient).
class TokenRefresher {
 public:
  virtual ~TokenRefresher() = default;
  virtual Result<TokenResponse, OidcError> refresh(const std::string& refresh_token) = 0;
};

// Whole Unix seconds; any thread.
using Clock = std::function<std::uint64_t()>;
std::uint64_t unix_now();  // 0 when the system clock reads before 1970

class SessionStore {
 public:
  SessionStore(std::shared_ptr<TokenRefresher> refresher, std::shared_ptr<SecretStore> secrets, Clock clock);

  // A copy of the session, renewed first when fewer than 61 seconds of the access token remain.
  // SignedOut when there is none, or a renewal is due and no refresh token is stored. A refused
  // refresh deletes the stored token and empties the session.
  Result<Session, SessionError> current();

  // Sign-in's last step: takes the lock and adopts a token response (stores its refresh token,
  // replaces the session). On failure the session is as it was.
  Result<Identity, SessionError> adopt_locked(TokenResponse response);

  // restore_session's work: reads the stored token and refreshes with it, both under the lock
  // (so overlapping restores never refresh twice with one rotated token). Nothing when no token
  // is stored or the provider refused it (the stored token is then deleted and the session
  // emptied).
  Result<std::optional<Identity>, SessionError> restore();

  // Empties the in-memory session (takes the lock briefly).
  void clear();

  SecretStore& secrets() { return *secrets_; }

 private:
  // A mutex that admits waiters in arrival order.
  class FairMutex {
   public:
    void lock();
    void unlock();

   private:
    std::mutex m_;
    std::condition_variable cv_;
    std::uint64_t next_ = 0, serving_ = 0;
  };

  // Replaces *slot with the response's session; the caller holds the lock.
  Result<Identity, SessionError> adopt(std::optional<Session>& slot, TokenResponse response);
  // Refreshes with the stored token and adopts the answer; the caller holds the lock. Nothing
  // when no token is stored or the provider refused it (the stored token is then deleted and the
  // session emptied); the session is left as it was on any other failure.
  Result<std::optional<Identity>, SessionError> renew();

  std::shared_ptr<TokenRefresher> refresher_;
  std::shared_ptr<SecretStore> secrets_;
  Clock clock_;
  FairMutex lock_;
  std::optional<Session> session_;
};

class IdpClient;

// ---- Page commands and helpers over the store (run on a task's thread) ----

// The Identity as JSON, or null when nobody is signed in; error: the player's text.
Result<nlohmann::ordered_json> restore_session_command(SessionStore& store);
// Posts the logout (when a token is stored), empties the session, deletes the stored token.
// null, or "keychain: {}" when the deletion fails.
Result<nlohmann::ordered_json> sign_out_command(SessionStore& store, IdpClient& idp);
// The current access token for the pay service, renewed when due; error: the SessionError's player_text().
Result<std::string> access_token(SessionStore& store);

}  // namespace nuvrek
