#pragma once
// The pure pieces of the OpenID Connect authorization-code flow with PKCE (S256): random tokens,
// the PKCE pair, the authorization address, the check of the browser's redirect, the token
// endpoint's reply and the ID token's claims. Nothing here does input or output (beyond reading
// the OS random source) or keeps state; any thread may call it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/result.hpp"

namespace nuvrek {

// Why the sign-in protocol or the token endpoint failed. Its one text is both the player's and the log's.
struct OidcError {
  enum class Kind {
    Refused,    // detail: the provider's error code
    Mismatch,   // the redirect's state is missing or not ours
    NoCode,     // the redirect carries no code
    Malformed,  // detail: what was wrong
  };
  Kind kind = Kind::Malformed;
  std::string detail;

  static OidcError refused(std::string code) { return {Kind::Refused, std::move(code)}; }
  static OidcError mismatch() { return {Kind::Mismatch, {}}; }
  static OidcError no_code() { return {Kind::NoCode, {}}; }
  static OidcError malformed(std::string detail) { return {Kind::Malformed, std::move(detail)}; }

  // "sign-in was cancelled or refused: {}", "the sign-in response did not match this request",
  // "the sign-in response had no code", "the token response was malformed: {}".
  std::string player_text() const;
  std::string log_text() const { return player_text(); }
  bool operator==(const OidcError&) const = default;
};
static_assert(ReportedError<OidcError>);

// n bytes from the OS's cryptographic random source, as base64url without padding (16 bytes give
// 22 characters, 32 give 43). Never returns a predictable token: if the source fails the process
// aborts, since no caller has a way to go on without one.
std::string random_token(std::size_t n);

// SHA-256 of the text's bytes as base64url without padding (43 characters).
std::string sha256_base64url(std::string_view text);

// One PKCE pair for one sign-in attempt: verifier = random_token(32), challenge = its S256 form.
struct Pkce {
  std::string verifier;
  std::string challenge;
  static Pkce generate();
};

// The identity provider's endpoints below the issuer, which is used exactly as configured.
inline constexpr std::string_view AUTH_PATH = "/protocol/openid-connect/auth";
inline constexpr std::string_view TOKEN_PATH = "/protocol/openid-connect/token";
inline constexpr std::string_view LOGOUT_PATH = "/protocol/openid-connect/logout";

// The authorization address for the system browser: issuer + AUTH_PATH, parsed as a URL, with
// response_type, client_id, redirect_uri, scope (scopes joined by spaces), state, nonce,
// code_challenge and code_challenge_method=S256 appended in that order. Fails (with a text of
// its own) only when issuer + AUTH_PATH is not an absolute URL.
Result<std::string> authorization_url(std::string_view issuer, std::string_view client_id,
                                      const std::vector<std::string>& scopes, std::string_view redirect_uri,
                                      std::string_view state, std::string_view nonce, std::string_view code_challenge);

// The query the loopback listener received, by parameter name (last value wins).
using QueryMap = std::map<std::string, std::string>;

// Checks the redirect in this order: state present and equal (else Mismatch), then "error"
// (Refused with its value), then a non-empty "code" (else NoCode). Gives the code.
Result<std::string, OidcError> parse_redirect(const QueryMap& query, std::string_view expected_state);

// The claims the launcher reads from an ID token's payload.
struct IdClaims {
  std::string sub;
  std::int64_t exp = 0;
  std::optional<std::string> preferred_username;
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::optional<std::string> nonce;
};

// Reads the payload (second "."-separated piece) of an ID token. The signature, header, issuer,
// audience and expiry are not checked: the token is taken as the token endpoint sent it over
// the direct back channel. Fails with Malformed ("not a JWT", the base64url text, or the JSON
// reader's text).
Result<IdClaims, OidcError> parse_id_claims(std::string_view id_token);

// The token endpoint's reply.
struct TokenResponse {
  std::string access_token;
  std::optional<std::string> id_token;
  std::optional<std::string> refresh_token;
  std::int64_t expires_in = 0;
  std::optional<std::int64_t> refresh_expires_in;
};

// Reads a token endpoint body (an object, or an array of the five fields in order) with the
// strict reader. The error is the reader's text; it never quotes the body.
Result<TokenResponse> parse_token_response(std::string_view body);

}  // namespace nuvrek
