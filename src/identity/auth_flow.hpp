#pragma once
// The browser sign-in: PKCE pair, state and nonce, the loopback listener, the authorization page
// in the system browser, the redirect's checks, the code exchange and the ID token's nonce; and
// the sign_in page command over it.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/result.hpp"
#include "identity/idp.hpp"
#include "identity/loopback.hpp"
#include "identity/oidc.hpp"
#include "identity/session.hpp"

namespace nuvrek {

class AppHandle;

struct SignInError {
  enum class Kind {
    TimedOut,  // "Sign-in timed out. Try again."
    Browser,   // "Couldn't open your browser: {}"
    Oidc,      // the OidcError's text; a refusal reads SIGN_IN_REFUSED_TEXT
    Io,        // the listener's text alone
  };
  Kind kind = Kind::Io;
  OidcError oidc;
  std::string detail;

  std::string player_text() const;
  // The player's text, except for the protocol's failures: the OidcError's own text, with the
  // provider's error code.
  std::string log_text() const;
};
static_assert(ReportedError<SignInError>);

// What the player reads when the provider refused the sign-in or the player cancelled it there.
inline constexpr std::string_view SIGN_IN_REFUSED_TEXT = "Sign-in was cancelled or refused. Try again.";

// How long the sign-in waits for the browser's redirect.
inline constexpr std::chrono::milliseconds SIGN_IN_LIMIT = std::chrono::seconds(300);

// Opens a URL in the system browser: success, or the opener's failure text.
using OpenUrl = std::function<Status<>(std::string url)>;

// One sign-in attempt, from the PKCE pair to a token response whose ID token carries this
// attempt's nonce. Blocks for up to limit waiting for the browser.
Result<TokenResponse, SignInError> sign_in_flow(const IdpClient& idp, CodeExchanger& exchanger, const OpenUrl& open_url,
                                                std::chrono::milliseconds limit);

// The sign_in page command: the flow over the app's URL opener, then adoption into the store,
// then the main window brought forward. The Identity as JSON, or the one text for the player; a
// failed flow's log text goes to stderr as "[sign-in] {}".
Result<nlohmann::ordered_json> sign_in_command(const std::shared_ptr<AppHandle>& app, IdpClient& idp,
                                               SessionStore& store, std::chrono::milliseconds limit = SIGN_IN_LIMIT);

}  // namespace nuvrek
