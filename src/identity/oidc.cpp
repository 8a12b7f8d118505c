/*
 * Carries a browser sign-in from its first random bytes to the decoded claims. authorization_url
 * sends out the state, the nonce and the hashed half of a Pkce pair; parse_redirect later compares
 * the returned state with the one the caller kept. parse_token_response and parse_id_claims read
 * the provider's JSON through two field tables, each built once on first use. The JSON reader's
 * errors go through without_quoted_values, because an OidcError's text is both shown and logged.
 */
#include "identity/oidc.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/encoding.hpp"
#include "common/sha256.hpp"
#include "json/strict.hpp"
#include "net/url.hpp"

namespace nuvrek {

std::string OidcError::player_text() const {
  switch (kind) {
    case Kind::Refused: return "sign-in was cancelled or refused: " + detail;
    case Kind::Mismatch: return "the sign-in response did not match this request";
    case Kind::NoCode: return "the sign-in response had no code";
    case Kind::Malformed: return "the token response was malformed: " + detail;
  }
  return "the token response was malformed: " + detail;
}

// ---- random tokens and PKCE ----

std::string random_token(std::size_t n) {
  std::string buf(n, '\0');
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked, so each round continues at the first unfilled
  // byte; stopping early would leave predictable zeros in the token.
  while (filled < n) {
    const ssize_t got = getrandom(buf.data() + filled, n - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // No caller can go on safely without unpredictable bytes.
      std::fprintf(stderr, "[session] the system's random source failed: %s\n", std::strerror(errno));
      std::abort();
    }
    filled += static_cast<std::size_t>(got);
  }
  return base64url_encode(reinterpret_cast<const std::uint8_t*>(buf.data()), buf.size());
}

// The raw 32 digest bytes are encoded, as S256 requires; encoding a hex digest would give 86
// characters instead of 43 and match no provider's check.
std::string sha256_base64url(std::string_view text) {
  const std::string digest = sha256_bytes(text);
  return base64url_encode(reinterpret_cast<const std::uint8_t*>(digest.data()), digest.size());
}

Pkce Pkce::generate() {
  Pkce pkce;
  pkce.verifier = random_token(32);
  // The hash covers the verifier's 43 characters, not the 32 bytes behind them, since the provider
  // hashes the text it receives.
  pkce.challenge = sha256_base64url(pkce.verifier);
  return pkce;
}

// ---- authorization address ----

Result<std::string> authorization_url(std::string_view issuer, std::string_view client_id,
                                      const std::vector<std::string>& scopes, std::string_view redirect_uri,
                                      std::string_view state, std::string_view nonce, std::string_view code_challenge) {
  std::string text(issuer);
  text += AUTH_PATH;
  auto url = Url::parse(text);
  if (!url)
    return fail("the identity provider address \"" + std::string(issuer) + "\" is not a valid URL: " + url.error());

  // The scopes are joined as given and openid is not added here; SessionStore::adopt fails when
  // the provider's reply has no id_token.
  std::string scope;
  for (const auto& s : scopes) {
    if (!scope.empty()) scope += ' ';
    scope += s;
  }
  const std::string params = form_urlencoded::serialize({
      {"response_type", "code"},
      {"client_id", std::string(client_id)},
      {"redirect_uri", std::string(redirect_uri)},
      {"scope", scope},
      {"state", std::string(state)},
      {"nonce", std::string(nonce)},
      {"code_challenge", std::string(code_challenge)},
      {"code_challenge_method", "S256"},
  });
  // An empty query counts as none, otherwise the new one would begin with a stray "&".
  const auto& existing = url->query();
  url->set_query(existing && !existing->empty() ? *existing + "&" + params : params);
  return url->href();
}

// ---- redirect ----

Result<std::string, OidcError> parse_redirect(const QueryMap& query, std::string_view expected_state) {
  auto state = query.find("state");
  // State comes first so that nothing else in a foreign redirect is believed: a wrong state next
  // to an error parameter gives Mismatch, not Refused.
  if (state == query.end() || state->second != expected_state) return Err{OidcError::mismatch()};
  if (auto error = query.find("error"); error != query.end()) return Err{OidcError::refused(error->second)};
  auto code = query.find("code");
  if (code == query.end() || code->second.empty()) return Err{OidcError::no_code()};
  return code->second;
}

// ---- records read from the provider ----

namespace {

// The reader's texts name what it found; for a string that would be part of the reply
// (possibly a token), so it is left out: `string "…"` becomes `string`.
std::string without_quoted_values(std::string text) {
  const std::string marker = "string \"";
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
    // A backslash skips two characters so that an escaped quote does not end the value. This can
    // carry end past the text, as can a value with no closing quote; the min below clamps both.
    std::size_t end = at + marker.size();
    while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    // Cuts from the space before the opening quote through the closing one. In `got string "ab"
    // here` the marker is at 4 and end stops at 14, so 5 characters from 10 go and `got string
    // here` remains.
    text.erase(at + marker.size() - 2, std::min(end + 1, text.size()) - (at + marker.size() - 2));
    at += marker.size() - 2;
  }
  return text;
}

const json::Record<IdClaims>& id_claims_record() {
  static const auto r = json::Record<IdClaims>("IdClaims")
                            .required("sub", &IdClaims::sub)
                            .required("exp", &IdClaims::exp)
                            .optional("preferred_username", &IdClaims::preferred_username)
                            .optional("name", &IdClaims::name)
                            .optional("email", &IdClaims::email)
                            .optional("nonce", &IdClaims::nonce)
                            .min_elements(2);
  return r;
}

// The sequence of these entries is also the field order of the array form that
// parse_token_response accepts, so reordering them changes what such a body means.
const json::Record<TokenResponse>& token_response_record() {
  static const auto r = json::Record<TokenResponse>("TokenResponse")
                            .required("access_token", &TokenResponse::access_token)
                            .optional("id_token", &TokenResponse::id_token)
                            .optional("refresh_token", &TokenResponse::refresh_token)
                            .required("expires_in", &TokenResponse::expires_in)
                            .optional("refresh_expires_in", &TokenResponse::refresh_expires_in);
  return r;
}

}  // namespace

Result<IdClaims, OidcError> parse_id_claims(std::string_view id_token) {
  const auto dot = id_token.find('.');
  if (dot == std::string_view::npos) return Err{OidcError::malformed("not a JWT")};
  std::string_view payload = id_token.substr(dot + 1);
  // With a single dot the inner find gives npos and the rest of the token is the payload, so "a.b"
  // and "a.b.c" both yield "b". Trailing "=" is dropped next, so padded and unpadded payloads
  // decode alike.
  payload = payload.substr(0, payload.find('.'));
  while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
  NUVREK_TRY(bytes, base64url_decode(payload).map_error(OidcError::malformed));
  auto claims = json::parse(bytes, id_claims_record());
  if (!claims) return Err{OidcError::malformed(without_quoted_values(claims.error()))};
  return std::move(claims).value();
}

Result<TokenResponse> parse_token_response(std::string_view body) {
  auto r = json::parse(body, token_response_record());
  if (!r) return fail(without_quoted_values(std::move(r).error()));
  return std::move(r).value();
}

}  // namespace nuvrek
