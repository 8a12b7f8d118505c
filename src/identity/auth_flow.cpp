/*
 * Signs the player in through the system browser and stores the result. The command runs the flow
 * with the app's URL opener; the flow makes one-time values, listens on a loopback port, sends the
 * browser to the provider, then checks the redirect and trades its code for tokens. Each step
 * builds on earlier ones, and the first failure ends the attempt as a SignInError. Tokens reach
 * the store only after the nonce check has passed.
 */
#include "identity/auth_flow.hpp"

#include <cstdio>

#include "platform/shell.hpp"

namespace nuvrek {

std::string SignInError::player_text() const {
  switch (kind) {
    case Kind::TimedOut: return "Sign-in timed out. Try again.";
    case Kind::Browser: return "Couldn't open your browser: " + detail;
    // The provider's error code says nothing to a player; it stays in the log text.
    case Kind::Oidc:
      return oidc.kind == OidcError::Kind::Refused ? std::string(SIGN_IN_REFUSED_TEXT) : oidc.player_text();
    case Kind::Io: return detail;
  }
  // The cases above all return, so only a kind outside the enum gets here.
  return detail;
}

std::string SignInError::log_text() const { return kind == Kind::Oidc ? oidc.log_text() : player_text(); }

namespace {

SignInError io_error(std::string text) { return {SignInError::Kind::Io, {}, std::move(text)}; }
SignInError oidc_error(OidcError e) { return {SignInError::Kind::Oidc, std::move(e), {}}; }
SignInError listener_error(const IoError& e) { return io_error(e.player_text()); }

}  // namespace

Result<TokenResponse, SignInError> sign_in_flow(const IdpClient& idp, CodeExchanger& exchanger, const OpenUrl& open_url,
                                                std::chrono::milliseconds limit) {
  // Made anew for each attempt: state ties the redirect to it, nonce ties the ID token to it. The
  // verifier stays here until the exchange; only the challenge goes into the URL.
  const Pkce pkce = Pkce::generate();
  const std::string state = random_token(16);
  const std::string nonce = random_token(16);

  // Listening starts before the browser opens, so even an instant redirect finds the port open,
  // and the URL needs the port number.
  NUVREK_TRY(listener, bind_loopback().map_error(listener_error));

  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(listener.port()) + "/callback";
  // On any failure from here on the listener closes as the function returns.
  NUVREK_TRY(url,
             authorization_url(idp.issuer(), idp.client_id(), idp.scopes(), redirect_uri, state, nonce, pkce.challenge)
                 .map_error(io_error));

  if (auto opened = open_url(std::move(url)); !opened) {
    SignInError failure;
    failure.kind = SignInError::Kind::Browser;
    failure.detail = std::move(opened).error();
    return Err{std::move(failure)};
  }

  auto query = wait_for_callback(std::move(listener), limit);
  if (!query) {
    if (query.error().kind == IoError::Kind::TimedOut) return Err{SignInError{SignInError::Kind::TimedOut, {}, {}}};
    return Err{listener_error(query.error())};
  }

  NUVREK_TRY(code, parse_redirect(*query, state).map_error(oidc_error));
  NUVREK_TRY(response, exchanger.exchange_code(code, pkce.verifier, redirect_uri).map_error(oidc_error));
  if (!response.id_token) return Err{oidc_error(OidcError::malformed("no id_token"))};

  NUVREK_TRY(claims, parse_id_claims(*response.id_token).map_error(oidc_error));
  // An ID token without a nonce is refused just like one carrying another attempt's.
  if (!claims.nonce || *claims.nonce != nonce)
    return Err{oidc_error(OidcError::malformed("id_token nonce does not match"))};
  return response;
}

Result<nlohmann::ordered_json> sign_in_command(const std::shared_ptr<AppHandle>& app, IdpClient& idp,
                                               SessionStore& store, std::chrono::milliseconds limit) {
  OpenUrl open_in_browser = [app](const std::string& url) { return app->open_url(url); };
  auto signed_in = sign_in_flow(idp, idp, open_in_browser, limit);
  if (!signed_in) {
    std::fprintf(stderr, "[sign-in] %s\n", signed_in.error().log_text().c_str());
    return fail(signed_in.error().player_text());
  }
  TokenResponse response = std::move(signed_in).value();
  NUVREK_TRY(identity, store.adopt_locked(std::move(response)).map_error(&SessionError::player_text));

  // Back to the launcher from the browser: un-minimise, then focus; each may fail on its own.
  app->run_on_ui([app] {
    // The window may be gone by the time this runs on the UI thread; the captured app keeps the
    // handle itself alive.
    if (!app->has_window(MAIN_WINDOW)) return;
    (void)app->unminimize_window(MAIN_WINDOW);
    (void)app->focus_window(MAIN_WINDOW);
  });
  return to_json(identity);
}

}  // namespace nuvrek
