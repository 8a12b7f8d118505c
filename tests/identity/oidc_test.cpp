// The sign-in protocol's pure parts: tokens, PKCE, the authorization address, the redirect's
// checks, ID-token claims, token replies and the identity shown to the player.
#include <gtest/gtest.h>

#include <set>

#include "common/encoding.hpp"
#include "identity/oidc.hpp"
#include "identity/session.hpp"
#include "net/url.hpp"
#include "support/ok.hpp"

namespace nuvrek {
namespace {

// Encodes the bytes of a string as URL-safe base64, the form a JWT's pieces take. The cast is
// needed because the encoder takes unsigned bytes; the length is passed along, so a zero byte in
// the text would not cut it short.
std::string b64(std::string_view s) {
  return base64url_encode(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}
// Wraps a payload in a three-piece token. The header and the signature are fixed text, so a table
// row built with this passes or fails on its payload alone.
std::string jwt(std::string_view payload_json) { return "eyJhbGciOiJSUzI1NiJ9." + b64(payload_json) + ".sig"; }

TEST(RandomToken, LengthsAndAlphabet) {
  // Each pair is random bytes in and characters out. Without padding, the length is the bit count
  // divided by six, rounded up: 16 bytes are 128 bits and give 22 characters, 32 bytes give 43,
  // one byte gives 2, and zero bytes give an empty string.
  for (auto [bytes, chars] : {std::pair{16u, 22u}, {32u, 43u}, {0u, 0u}, {1u, 2u}}) {
    const std::string t = random_token(bytes);
    EXPECT_EQ(t.size(), chars) << bytes;
    EXPECT_EQ(t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
  }
  // Catches a generator that repeats itself; with 128 random bits, a chance match is not a
  // practical concern.
  EXPECT_NE(random_token(16), random_token(16));
}

TEST(Pkce, ChallengeIsS256OfVerifier) {
  // RFC 7636, appendix B.
  EXPECT_EQ(sha256_base64url("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // The challenge is the hash of the verifier's text, not of the random bytes behind it. Its 43
  // characters are also the shortest verifier PKCE allows, so drawing fewer than 32 bytes would
  // break sign-in.
  const Pkce p = Pkce::generate();
  EXPECT_EQ(p.verifier.size(), 43u);
  EXPECT_EQ(p.challenge, sha256_base64url(p.verifier));
}

TEST(AuthorizationUrl, Table) {
  const std::vector<std::string> scopes = {"openid", "profile", "email", "offline_access"};
  // Compared as exact text, so parameter order counts as well as the values. The scopes are joined
  // by spaces, which form encoding turns into plus signs.
  const std::string q =
      "response_type=code&client_id=nuvrek-launcher&redirect_uri=http%3A%2F%2F127.0.0.1%3A4711%2Fcallback"
      "&scope=openid+profile+email+offline_access&state=S&nonce=N&code_challenge=C&code_challenge_method=S256";
  // The path is appended to the issuer as it stands, so a trailing slash leaves a double slash.
  // Parsing lowercases scheme and host and drops port 443, the https default, but keeps 8080.
  struct Case {
    std::string issuer, expected;
  } cases[] = {
      {"https://id.nuvrek.com/realms/nuvrek", "https://id.nuvrek.com/realms/nuvrek/protocol/openid-connect/auth?" + q},
      {"https://id.nuvrek.com/realms/nuvrek/",
       "https://id.nuvrek.com/realms/nuvrek//protocol/openid-connect/auth?" + q},
      {"HTTPS://ID.Nuvrek.com:443/r", "https://id.nuvrek.com/r/protocol/openid-connect/auth?" + q},
      {"http://127.0.0.1:8080/realms/x", "http://127.0.0.1:8080/realms/x/protocol/openid-connect/auth?" + q},
  };
  for (const auto& c : cases) {
    auto url = authorization_url(c.issuer, "nuvrek-launcher", scopes, "http://127.0.0.1:4711/callback", "S", "N", "C");
    ASSERT_OK(url) << c.issuer << ": " << url.error();
    EXPECT_EQ(*url, c.expected);
  }
  // Values with reserved characters are form-encoded; the method stays last.
  auto odd = authorization_url("https://h/r", "a b&c", scopes, "x", "s=1", "n/2", "c+3");
  ASSERT_OK(odd);
  EXPECT_NE(odd->find("client_id=a+b%26c&"), std::string::npos);
  EXPECT_NE(odd->find("&state=s%3D1&nonce=n%2F2&code_challenge=c%2B3&code_challenge_method=S256"), std::string::npos);
  // An empty issuer, one without a scheme and one with a space in its host all fail to parse, and
  // the result is an error instead of an address.
  for (const char* bad : {"", "id.nuvrek.com/realms/nuvrek", "https://exa mple.com"})
    EXPECT_FALSE(authorization_url(bad, "c", scopes, "r", "s", "n", "c").ok()) << bad;
}

// The state is checked first, then the error, then the code. A reply with a foreign state is
// therefore a Mismatch even when it carries an error, and a reply with the right state, an error
// and a code is Refused. An error parameter counts even when empty, while an empty code is treated
// like a missing one.
TEST(ReadRedirect, ChecksInOrder) {
  using K = OidcError::Kind;
  struct Case {
    QueryMap query;
    std::optional<K> error;  // none: the code "abc"
    std::string text;
  } cases[] = {
      {{{"state", "xyz"}, {"code", "abc"}}, std::nullopt, ""},
      {{}, K::Mismatch, "the sign-in response did not match this request"},
      {{{"code", "abc"}}, K::Mismatch, ""},
      {{{"state", "xy"}, {"code", "abc"}}, K::Mismatch, ""},
      {{{"state", "xyzz"}, {"code", "abc"}}, K::Mismatch, ""},
      {{{"error", "access_denied"}}, K::Mismatch, ""},                    // no state: not ours
      {{{"state", "old"}, {"error", "access_denied"}}, K::Mismatch, ""},  // an earlier attempt's
      {{{"state", "xyz"}, {"error", "access_denied"}, {"code", "abc"}},
       K::Refused,
       "sign-in was cancelled or refused: access_denied"},
      {{{"state", "xyz"}, {"error", ""}}, K::Refused, "sign-in was cancelled or refused: "},
      {{{"state", "xyz"}, {"code", ""}}, K::NoCode, "the sign-in response had no code"},
      {{{"state", "xyz"}}, K::NoCode, ""},
  };
  for (const auto& c : cases) {
    auto r = parse_redirect(c.query, "xyz");
    if (!c.error) {
      ASSERT_OK(r);
      EXPECT_EQ(*r, "abc");
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, *c.error);
    // An empty text in a row means that only the kind is compared.
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().log_text(), c.text);
    }
  }
}

TEST(DecodeIdClaims, Table) {
  // The error is a fragment to be found in the log text, not the whole of it. The base64 rows show
  // how strict decoding is: five characters can't be a whole number of bytes, and in "QR" the R
  // has value 17, whose low four bits should be zero because two characters carry just one byte.
  struct Case {
    std::string token;
    std::string error;  // empty: reads
  } cases[] = {
      {jwt(R"({"sub":"u1","exp":1700000000,"name":"Ada","email":"a@x","nonce":"n1","aud":["c"],"iss":"i","x":{"y":[1]}})"),
       ""},
      {"hdr." + b64(R"({"sub":"u1","exp":5})"), ""},                      // two pieces
      {"hdr." + b64(R"({"sub":"u1","exp":5,"nonce":null})") + "==", ""},  // trailing "=" dropped below
      {"no-dots-here", "the token response was malformed: not a JWT"},
      {jwt(R"({"exp":5})"), "the token response was malformed: missing field `sub`"},
      {jwt(R"({})"), "the token response was malformed: missing field `sub`"},
      {jwt(R"({"sub":"u","exp":"5"})"), "invalid type: string, expected i64"},
      {jwt(R"({"sub":"u","exp":5.5})"), "expected i64"},
      {jwt(R"({"sub":"u","sub":"v","exp":5})"), "duplicate field `sub`"},
      {jwt(R"(["u1",5,null,"Ada"])"), ""},
      {jwt(R"(["u"])"), "struct IdClaims with 6 elements"},
      {"h.ab+c.s", "the token response was malformed: Invalid symbol 43, offset 2."},
      {"h.ab=c.s", "the token response was malformed: Invalid symbol 61, offset 2."},
      {"h.abcde.s", "the token response was malformed: Invalid input length: 5"},
      {"h.QR.s", "the token response was malformed: Invalid last symbol 82, offset 1."},
  };
  // Rows that read must all have "u1" as their subject, since the loop checks it for each of them.
  for (const auto& c : cases) {
    auto r = parse_id_claims(c.token);
    if (c.error.empty()) {
      ASSERT_OK(r) << c.token << ": " << r.error().log_text();
      EXPECT_EQ(r->sub, "u1");
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.token;
    EXPECT_EQ(r.error().kind, OidcError::Kind::Malformed);
    EXPECT_NE(r.error().log_text().find(c.error), std::string::npos) << r.error().log_text();
  }
  // Rows 0 and 2 are picked by position here and below, so new rows belong at the end of the
  // table.
  auto full = parse_id_claims(cases[0].token);
  ASSERT_OK(full);
  EXPECT_EQ(full->exp, 1700000000);
  EXPECT_EQ(full->name, "Ada");
  EXPECT_EQ(full->email, "a@x");
  EXPECT_EQ(full->nonce, "n1");
  EXPECT_FALSE(full->preferred_username);
  // A JSON null reads the same as an absent field.
  EXPECT_FALSE(parse_id_claims(cases[2].token)->nonce);
}

TEST(TokenResponse, ReadingRules) {
  // Unknown fields are ignored, but duplicates and wrong types are errors, even in optional
  // fields. The array form needs all five elements, unlike the ID claims, where a four-element
  // array reads although the struct has six.
  struct Case {
    std::string body, error;  // empty error: reads
  } cases[] = {
      {R"({"access_token":"a","expires_in":300,"id_token":"i","refresh_token":"r","refresh_expires_in":null,"x":1})",
       ""},
      {R"({"expires_in":300,"access_token":"a"})", ""},
      {R"(["a","i","r",300,1800])", ""},
      {R"(["a","i","r",300])", "invalid length 4, expected struct TokenResponse with 5 elements"},
      {R"({"access_token":"a"})", "missing field `expires_in`"},
      {R"({"access_token":"a","expires_in":"300"})", "invalid type: string, expected i64"},
      {R"({"access_token":"a","expires_in":1.5})", "expected i64"},
      {R"({"access_token":"a","access_token":"b","expires_in":1})", "duplicate field `access_token`"},
      {R"({"access_token":"a","expires_in":1,"refresh_expires_in":"x"})", "expected i64"},
      {R"("a string")", "expected struct TokenResponse"},
      {R"(42)", "expected struct TokenResponse"},
  };
  for (const auto& c : cases) {
    auto r = parse_token_response(c.body);
    if (c.error.empty()) {
      ASSERT_OK(r) << c.body << ": " << r.error();
      EXPECT_EQ(r->access_token, "a");
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
  // The array row shows the field order: access token, ID token, refresh token, then the two
  // lifetimes. This lookup and the one below depend on row positions.
  auto a = parse_token_response(cases[2].body);
  EXPECT_EQ(a->refresh_token, "r");
  EXPECT_EQ(a->refresh_expires_in, 1800);
  EXPECT_FALSE(parse_token_response(cases[1].body)->id_token);
}

TEST(TokenResponse, ErrorTextsNeverQuoteTheReply) {
  // Four ways to fail with a token in the text: a wrong type in a required field, a wrong type in
  // an optional one, a missing comma, and a body that isn't JSON. The message may name the field
  // or the type, but not repeat the value.
  for (const char* body : {R"({"access_token":"SECRET-TOKEN","expires_in":"SECRET-TOKEN"})",
                           R"({"access_token":"SECRET-TOKEN","expires_in":1,"refresh_token":["SECRET-TOKEN"]})",
                           R"({"access_token":"SECRET-TOKEN" "expires_in":1})", R"(SECRET-TOKEN)"}) {
    auto r = parse_token_response(body);
    ASSERT_FALSE(r.ok()) << body;
    EXPECT_EQ(r.error().find("SECRET"), std::string::npos) << r.error();
  }
}

TEST(Identity, DisplayNameAndJson) {
  struct Case {
    std::optional<std::string> name, preferred;
    std::string display;
  } cases[] = {
      {"  Ada Pilot \t", std::nullopt, "Ada Pilot"},
      {"ada@x.test", "ada", "ada"},
      {"   ", "a@b", ""},
      {std::nullopt, "  pilot  ", "pilot"},
      {"\xE3\x80\x80"
       "Ada"
       "\xC2\xA0",
       "p", "Ada"},  // Unicode white space trimmed
      {std::nullopt, std::nullopt, ""},
      {"", "pilot", "pilot"},
  };
  for (const auto& c : cases) {
    IdClaims claims;
    claims.sub = "s";
    claims.name = c.name;
    claims.preferred_username = c.preferred;
    claims.email = "  e@x  ";
    const Identity id = Identity::from_claims(claims);
    EXPECT_EQ(id.display_name, c.display);
    EXPECT_EQ(id.email, "  e@x  ");  // never trimmed, never used as the name
  }
  // A missing email is written as null, so the key is present either way.
  Identity id{"sub-1", "Ada", std::nullopt};
  EXPECT_EQ(to_json(id).dump(), R"({"subject":"sub-1","display_name":"Ada","email":null})");
  id.email = "a@x";
  EXPECT_EQ(to_json(id).dump(), R"({"subject":"sub-1","display_name":"Ada","email":"a@x"})");
}

TEST(SessionError, TextsForThePlayer) {
  EXPECT_EQ(SessionError::signed_out().log_text(), "signed out");
  EXPECT_EQ(SessionError::signed_out().player_text(), "You're signed out. Sign in to continue.");
  EXPECT_EQ(SessionError::keychain("nope").player_text(), "keychain: nope");
  // A provider failure keeps its own wording on the way to the player, so the text put into a
  // malformed error is text the player may read.
  EXPECT_EQ(SessionError::from(OidcError::malformed("token endpoint returned 503 Service Unavailable")).player_text(),
            "the token response was malformed: token endpoint returned 503 Service Unavailable");
  // Only a lower bound, in September 2020 when counted in seconds; it catches a clock that returns
  // zero or counts from a later start.
  EXPECT_GT(unix_now(), 1'600'000'000u);
}

}  // namespace
}  // namespace nuvrek
