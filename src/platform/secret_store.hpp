#pragma once
// The credential store that keeps the player's refresh token across starts. SecretStore is the
// small interface the session store uses; OsSecretStore is the desktop's Secret Service
// (gnome-keyring, KWallet) through libsecret. A Windows Credential Manager layer would sit beside it.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace nuvrek {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The stored secret, nothing when there is no entry, or the store's error text.
  virtual Result<std::optional<std::string>> get(std::string_view account) = 0;
  // Stores or replaces the entry.
  virtual Status<> set(std::string_view account, std::string_view secret) = 0;
  // Removes the entry; a missing entry is success. (`delete` is a C++ keyword.)
  virtual Status<> remove(std::string_view account) = 0;
};

// Secrets longer than this many UTF-16 code units (2560 bytes in UTF-16) are refused before
// anything is written, so a token that one platform can keep every platform can keep.
inline constexpr std::size_t SECRET_MAX_UTF16_UNITS = 1280;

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

// "NUVREK Games launcher ({})" with the issuer's host (empty when the issuer has none).
// Core builds it from the issuer URL; kept here so every caller spells it the same way.
std::string secret_service_name(std::string_view host);

}  // namespace nuvrek
