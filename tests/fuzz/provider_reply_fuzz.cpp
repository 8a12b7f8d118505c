// The identity provider's replies: the token endpoint's body and the ID token's claims. Besides
// not crashing, a refused reply's text quotes no token-like piece of the reply: no run of 16 or
// more token characters that is not a number or a field name of the records.
#include <cctype>
#include <string>
#include <string_view>

#include "common/encoding.hpp"
#include "fuzz.hpp"
#include "identity/oidc.hpp"

using namespace nuvrek;

namespace {

bool token_char(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == '~' || c == '+' || c == '/';
}

bool number_like(std::string_view run) {
  for (unsigned char c : run)
    if (!std::isdigit(c) && c != 'e' && c != 'E' && c != '+' && c != '-' && c != '.') return false;
  return true;
}

void check_quotes_nothing(std::string_view reply, const std::string& error) {
  static constexpr std::string_view NAMES =
      "access_token id_token refresh_token expires_in refresh_expires_in preferred_username email nonce "
      "struct TokenResponse IdClaims";
  for (std::size_t i = 0; i < reply.size();) {
    if (!token_char(static_cast<unsigned char>(reply[i]))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < reply.size() && token_char(static_cast<unsigned char>(reply[end]))) ++end;
    const std::string_view run = reply.substr(i, end - i);
    if (run.size() >= 16 && !number_like(run) && NAMES.find(run) == std::string_view::npos)
      FUZZ_CHECK(error.find(run) == std::string::npos, "a refused reply's text quotes a piece of the reply");
    i = end;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto body = fuzz::text(data, size);
  if (auto token = parse_token_response(body); !token) check_quotes_nothing(body, token.error());

  // The same bytes as an ID token's payload, and as the token itself.
  const std::string jwt = "eyJhbGciOiJSUzI1NiJ9." + base64url_encode(data, size) + ".c2ln";
  if (auto claims = parse_id_claims(jwt); !claims) check_quotes_nothing(body, claims.error().log_text());
  (void)parse_id_claims(body);
  return 0;
}
