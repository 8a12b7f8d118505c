#pragma once
// The failure of reading the content host, verifying a manifest or installing files.
#include <string>
#include <system_error>

#include "common/error.hpp"
#include "common/result.hpp"

namespace nuvrek {

class InstallError {
 public:
  enum class Kind { BadSignature, BadManifest, Corrupt, Network, Disk };

  static InstallError bad_signature() { return InstallError(Kind::BadSignature, {}); }
  static InstallError bad_manifest(std::string text) { return InstallError(Kind::BadManifest, std::move(text)); }
  static InstallError corrupt(std::string path) { return InstallError(Kind::Corrupt, std::move(path)); }
  static InstallError network(std::string text) { return InstallError(Kind::Network, std::move(text)); }
  static InstallError disk(std::string text) { return InstallError(Kind::Disk, std::move(text)); }
  // Disk, carrying the system's message and error number: "No space left on device (os error 28)".
  static InstallError from_io(const std::error_code& ec);
  static InstallError from_errno(int err);

  Kind kind() const { return kind_; }
  // The carried text (empty for BadSignature).
  const std::string& detail() const { return detail_; }
  // The sentence the player sees.
  std::string player_text() const;
  // The form for diagnostic lines: `BadSignature`, `Network("…")`, ….
  std::string log_text() const;

  bool operator==(const InstallError&) const = default;

 private:
  InstallError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};
static_assert(ReportedError<InstallError>);

template <typename T>
using InstallResult = Result<T, InstallError>;
using InstallStatus = Status<InstallError>;

}  // namespace nuvrek
