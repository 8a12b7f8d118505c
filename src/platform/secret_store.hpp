#pragma once
// The credential store that keeps the player's refresh token across starts: the small interface
// the session store uses. The Linux layer is the desktop's Secret Service through libsecret
// (platform/linux/secret_store.hpp); a Windows Credential Manager layer would sit beside it.
#include <cstddef>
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

// "NUVREK Games launcher ({})" with the issuer's host (empty when the issuer has none): the
// store's service name, spelt the same way by every caller and every platform.
inline std::string secret_service_name(std::string_view host) {
  return "NUVREK Games launcher (" + std::string(host) + ")";
}

}  // namespace nuvrek
