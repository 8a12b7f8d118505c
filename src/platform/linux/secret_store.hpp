#pragma once
// The credential store on a Linux desktop: the Secret Service (gnome-keyring, KWallet) through
// libsecret.
#include <string>
#include <string_view>

#include "platform/secret_store.hpp"

namespace nuvrek {

// One entry per (service, account) in the default collection, labelled with both. Blocking calls
// on the calling thread; no state besides the service name.
class OsSecretStore final : public SecretStore {
 public:
  explicit OsSecretStore(std::string service_name);
  const std::string& service() const { return service_; }

  Result<std::optional<std::string>> get(std::string_view account) override;
  Status<> set(std::string_view account, std::string_view secret) override;
  Status<> remove(std::string_view account) override;

 private:
  std::string service_;
};

}  // namespace nuvrek
