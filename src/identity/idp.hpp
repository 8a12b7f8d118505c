#pragma once
// The launcher's client of the identity provider: code exchange, refresh and logout, all form
// posts of a public client (client_id, no secret) to endpoints below the issuer. Follows no
// redirect (a redirect would re-post the refresh token elsewhere) and never quotes a reply body
// in an error. Immutable after construction; requests may run on several threads at once. Every
// request blocks its thread until the provider answers (call from a task); none takes a lock.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "identity/oidc.hpp"
#include "identity/session.hpp"

namespace nuvrek {

namespace http {
class Client;
}

// Exchanges the authorization code at the end of a browser sign-in.
class CodeExchanger {
 public:
  virtual ~CodeExchanger() = default;
  virtual Result<TokenResponse, OidcError> exchange_code(const std::string& code, const std::string& code_verifier,
                                                         const std::string& redirect_uri) = 0;
};

// "openid", "profile", "email", "offline_access", in this order.
const std::vector<std::string>& default_scopes();

class IdpClient final : public TokenRefresher, public CodeExchanger {
 public:
  // issuer exactly as configured (nothing trimmed or appended); scopes default_scopes().
  IdpClient(std::string issuer, std::string client_id);
  ~IdpClient() override;
  IdpClient(const IdpClient&) = delete;
  IdpClient& operator=(const IdpClient&) = delete;

  const std::string& issuer() const { return issuer_; }
  const std::string& client_id() const { return client_id_; }
  const std::vector<std::string>& scopes() const { return scopes_; }

  // grant_type=authorization_code, client_id, code, code_verifier, redirect_uri.
  Result<TokenResponse, OidcError> exchange_code(const std::string& code, const std::string& code_verifier,
                                                 const std::string& redirect_uri) override;
  // grant_type=refresh_token, client_id, refresh_token.
  Result<TokenResponse, OidcError> refresh(const std::string& refresh_token) override;
  // client_id, refresh_token to the logout endpoint; the outcome is not reported.
  void logout(const std::string& refresh_token);

  // The POST behind exchange_code and refresh: Refused for a 400/401 with a string "error",
  // Malformed for everything else that is not a readable 2xx token reply.
  Result<TokenResponse, OidcError> token_request(const std::vector<std::pair<std::string, std::string>>& fields);

 private:
  std::string issuer_;
  std::string client_id_;
  std::vector<std::string> scopes_;
  std::unique_ptr<http::Client> client_;
};

}  // namespace nuvrek
