/*
 * Turns system error numbers into Disk errors and install failures into text. player_text() gives
 * a sentence for each kind and shows the carried detail only for Disk, while log_text() names the
 * kind and quotes the detail for all but BadSignature.
 */
#include "install/error.hpp"

#include "common/encoding.hpp"
#include "common/posix_file.hpp"

namespace nuvrek {

// The category is dropped and only the number is used, so the code must hold an errno value.
InstallError InstallError::from_io(const std::error_code& ec) { return from_errno(ec.value()); }

InstallError InstallError::from_errno(int err) { return disk(os_error_text(err)); }

std::string InstallError::player_text() const {
  switch (kind_) {
    case Kind::BadSignature:
    case Kind::BadManifest: return "The download couldn't be verified. Try again later.";
    case Kind::Corrupt: return "Part of the download was damaged. Try again.";
    case Kind::Network: return "Couldn't reach the download server. Check your connection and try again.";
    case Kind::Disk: return "Couldn't write to the install folder: " + detail_;
  }
  return {};
}

std::string InstallError::log_text() const {
  switch (kind_) {
    case Kind::BadSignature: return "BadSignature";
    case Kind::BadManifest: return "BadManifest(" + debug_quoted(detail_) + ")";
    case Kind::Corrupt: return "Corrupt(" + debug_quoted(detail_) + ")";
    case Kind::Network: return "Network(" + debug_quoted(detail_) + ")";
    case Kind::Disk: return "Disk(" + debug_quoted(detail_) + ")";
  }
  return {};
}

}  // namespace nuvrek
