#include "identity/idp.hpp"

#include "json/strict.hpp"
#include "net/http.hpp"
#include "net/url.hpp"

namespace nuvrek {

const std::vector<std::string>& default_scopes() {
  static const std::vector<std::string> scopes = {"openid", "profile", "email", "offline_access"};
  return scopes;
}

IdpClient::IdpClient(std::string issuer, std::string client_id)
    : issuer_(std::move(issuer)),
      client_id_(std::move(client_id)),
      scopes_(default_scopes()),
      client_(std::make_unique<http::Client>()) {}

// Defined where http::Client is a complete type, which unique_ptr needs in order to delete it.
IdpClient::~IdpClient() = default;

Result<TokenResponse, OidcError> IdpClient::token_request(
    const std::vector<std::pair<std::string, std::string>>& fields) {
  // The HTTP client follows no redirect: a redirected token request would post the code or the
  // refresh token to wherever the redirect points.
  NUVREK_TRY(response,
             client_->send(http::post_form(issuer_ + std::string(TOKEN_PATH), form_urlencoded::serialize(fields)))
                 .map_error(OidcError::malformed));

  // The body is JSON whatever the status; the reader's text never quotes it.
  auto parsed = json::parse_value(response.body);
  if (!parsed) return Err{OidcError::malformed("error decoding response body: " + parsed.error())};

  if (response.status < 200 || response.status > 299) {
    const json::Value& body = *parsed;
    if ((response.status == 400 || response.status == 401) && body.is_object()) {
      auto error = body.find("error");
      if (error != body.end() && error->is_string()) return Err{OidcError::refused(error->get<std::string>())};
    }
    return Err{OidcError::malformed("token endpoint returned " + http::status_text(response.status))};
  }
  return parse_token_response(response.body).map_error(OidcError::malformed);
}

Result<TokenResponse, OidcError> IdpClient::exchange_code(const std::string& code, const std::string& code_verifier,
                                                          const std::string& redirect_uri) {
  // No client secret is sent; the verifier shows that this client started the sign-in.
  return token_request({
      {"grant_type", "authorization_code"},
      {"client_id", client_id_},
      {"code", code},
      {"code_verifier", code_verifier},
      {"redirect_uri", redirect_uri},
  });
}

Result<TokenResponse, OidcError> IdpClient::refresh(const std::string& refresh_token) {
  return token_request({
      {"grant_type", "refresh_token"},
      {"client_id", client_id_},
      {"refresh_token", refresh_token},
  });
}

void IdpClient::logout(const std::string& refresh_token) {
  // The refresh token names the session to end, so the caller must still hold it when calling
  // logout.
  auto body = form_urlencoded::serialize({{"client_id", client_id_}, {"refresh_token", refresh_token}});
  // Whatever comes back (or nothing), the launcher forgets the session all the same.
  (void)client_->send(http::post_form(issuer_ + std::string(LOGOUT_PATH), std::move(body)));
}

}  // namespace nuvrek
