/*
 * Keeps one session in memory and trades the stored refresh token for a new one when needed.
 * Sign-in, restore and renewal all end in adopt, the one place that fills the session; current and
 * restore reach it through renew. The public methods that touch the session take the lock, while
 * adopt and renew expect it held. The command functions at the end turn results into JSON or the
 * player's text.
 */
#include "identity/session.hpp"

#include <chrono>

#include "common/utf8.hpp"
#include "identity/idp.hpp"

namespace nuvrek {

// ---- Identity ----

Identity Identity::from_claims(const IdClaims& claims) {
  Identity id;
  id.subject = claims.sub;
  // A value with "@" is passed over so that an email address does not become the visible name. A
  // blank name with preferred_username " player7 " gives "player7"; if neither fits, display_name
  // stays empty.
  for (const auto* candidate : {&claims.name, &claims.preferred_username}) {
    if (!*candidate) continue;
    const std::string_view trimmed = utf8::trim(**candidate);
    if (!trimmed.empty() && trimmed.find('@') == std::string_view::npos) {
      id.display_name = std::string(trimmed);
      break;
    }
  }
  id.email = claims.email;
  return id;
}

nlohmann::ordered_json to_json(const Identity& identity) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["subject"] = identity.subject;
  j["display_name"] = identity.display_name;
  j["email"] = identity.email ? nlohmann::ordered_json(*identity.email) : nlohmann::ordered_json(nullptr);
  return j;
}

// ---- errors, clock ----

std::string SessionError::player_text() const {
  if (kind == Kind::SignedOut) return "You're signed out. Sign in to continue.";
  return log_text();
}

std::string SessionError::log_text() const {
  switch (kind) {
    case Kind::SignedOut: return "signed out";
    case Kind::Oidc: return oidc.log_text();
    case Kind::Keychain: return "keychain: " + detail;
  }
  return "signed out";
}

std::uint64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A negative count cast to unsigned would wrap to a huge time, so it becomes 0.
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

// ---- the lock ----

void SessionStore::FairMutex::lock() {
  std::unique_lock<std::mutex> guard(m_);
  // Each caller draws a number and waits until it is served. With ticket 0 holding the lock and 1
  // and 2 waiting, unlock sets serving_ to 1 and only that waiter passes. A thread that locks
  // twice would wait for its own unlock forever, which is why adopt and renew do not lock.
  const std::uint64_t ticket = next_++;
  cv_.wait(guard, [&] { return serving_ == ticket; });
}

void SessionStore::FairMutex::unlock() {
  {
    std::lock_guard<std::mutex> guard(m_);
    ++serving_;
  }
  // All waiters must wake: a single notification could reach a later ticket, which would go back
  // to sleep while the next in line is never told.
  cv_.notify_all();
}

// ---- SessionStore ----

SessionStore::SessionStore(std::shared_ptr<TokenRefresher> refresher, std::shared_ptr<SecretStore> secrets, Clock clock)
    : refresher_(std::move(refresher)), secrets_(std::move(secrets)), clock_(std::move(clock)) {}

Result<Identity, SessionError> SessionStore::adopt(std::optional<Session>& slot, TokenResponse response) {
  if (!response.id_token) return Err{SessionError::from(OidcError::malformed("no id_token (is `openid` in scope?)"))};
  NUVREK_TRY(claims, parse_id_claims(*response.id_token).map_error(SessionError::from));
  // Everything that can fail comes before slot is assigned, so an early return leaves the previous
  // session whole. A response without a refresh token leaves the stored one in place.
  Identity identity = Identity::from_claims(claims);
  if (response.refresh_token)
    NUVREK_TRY_STATUS(secrets_->set(REFRESH_TOKEN_ACCOUNT, *response.refresh_token).map_error(SessionError::keychain));
  const auto now = static_cast<std::int64_t>(clock_());
  Session session;
  session.access_token = std::move(response.access_token);
  session.id_token = std::move(*response.id_token);
  session.identity = identity;
  // Plain two's-complement addition: a provider's absurd expires_in must not trap.
  session.expires_at =
      static_cast<std::int64_t>(static_cast<std::uint64_t>(now) + static_cast<std::uint64_t>(response.expires_in));
  slot = std::move(session);
  return identity;
}

Result<std::optional<Identity>, SessionError> SessionStore::renew() {
  NUVREK_TRY(stored, secrets_->get(REFRESH_TOKEN_ACCOUNT).map_error(SessionError::keychain));
  if (!stored) return std::optional<Identity>();
  auto renewed = refresher_->refresh(*stored);
  if (renewed) {
    NUVREK_TRY(adopted, adopt(session_, std::move(renewed).value()));
    return std::optional<Identity>(std::move(adopted));
  }
  // Only a refusal shows that the stored token is no longer of use. Other errors keep both token
  // and session, so a later call can try again.
  if (renewed.error().kind == OidcError::Kind::Refused) {
    // Removal precedes the reset, so if the credential store fails here the session stays as it
    // was.
    NUVREK_TRY_STATUS(secrets_->remove(REFRESH_TOKEN_ACCOUNT).map_error(SessionError::keychain));
    session_.reset();
    return std::optional<Identity>();
  }
  return Err{SessionError::from(std::move(renewed).error())};
}

Result<Session, SessionError> SessionStore::current() {
  std::lock_guard<FairMutex> guard(lock_);
  if (!session_) return Err{SessionError::signed_out()};
  const auto now = static_cast<std::int64_t>(clock_());
  const auto left =
      static_cast<std::int64_t>(static_cast<std::uint64_t>(session_->expires_at) - static_cast<std::uint64_t>(now));
  // With expires_at 1300, a call at 1239 has 61 seconds left and gets the session as it is; at
  // 1240 it renews. Callers that queued behind a refresh see the new expires_at here and do not
  // refresh again.
  if (left >= 61) return *session_;

  NUVREK_TRY(renewed, renew());
  if (!renewed) return Err{SessionError::signed_out()};
  // A renewal that returned an identity has gone through adopt, so session_ is filled.
  return *session_;
}

Result<Identity, SessionError> SessionStore::adopt_locked(TokenResponse response) {
  std::lock_guard<FairMutex> guard(lock_);
  return adopt(session_, std::move(response));
}

Result<std::optional<Identity>, SessionError> SessionStore::restore() {
  // The stored token is read under the lock: a second restore that overlaps the first must see
  // the token the first one's refresh rotated in, not the one the provider just retired.
  std::lock_guard<FairMutex> guard(lock_);
  return renew();
}

void SessionStore::clear() {
  std::lock_guard<FairMutex> guard(lock_);
  session_.reset();
}

// ---- commands ----

Result<nlohmann::ordered_json> restore_session_command(SessionStore& store) {
  NUVREK_TRY(restored, store.restore().map_error(&SessionError::player_text));
  if (!restored) return nlohmann::ordered_json(nullptr);
  return to_json(*restored);
}

Result<nlohmann::ordered_json> sign_out_command(SessionStore& store, IdpClient& idp) {
  // A failure to read the stored token only means there is no logout to send.
  auto stored = store.secrets().get(REFRESH_TOKEN_ACCOUNT);
  if (stored && *stored) idp.logout(**stored);
  // Memory is emptied before the deletion, so a failing credential store still leaves no session
  // in use. clear() also waits for a refresh in progress, so the token that refresh stores is
  // there to be removed below.
  store.clear();
  auto removed = store.secrets().remove(REFRESH_TOKEN_ACCOUNT);
  if (!removed) return fail(SessionError::keychain(std::move(removed).error()).player_text());
  return nlohmann::ordered_json(nullptr);
}

Result<std::string> access_token(SessionStore& store) {
  NUVREK_TRY(session, store.current().map_error(&SessionError::player_text));
  // current() returned a copy, so moving the token out leaves the store's session intact.
  return std::move(session.access_token);
}

}  // namespace nuvrek
