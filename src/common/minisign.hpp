#pragma once
// minisign signature verification (Ed25519 over the BLAKE2b-512 digest of the content).
//
// Only the prehashed kind of signature ("ED") is accepted; the legacy kind, which signs the
// content itself ("Ed"), is refused. A signature verifies when its key id is the key's, its
// signature verifies over the content's digest, and its global signature verifies over the
// signature followed by the trusted comment.
//
//   auto key = nuvrek::minisign::parse_public_key(key_file_text);
//   auto sig = nuvrek::minisign::parse_signature(sig_file_text);
//   if (key && sig && nuvrek::minisign::verify(*key, *sig, bytes).ok()) ...
//
// Big contents can be fed piece by piece through Verifier instead of being held whole.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace nuvrek::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// A public-key file: an "untrusted comment: " line, then the key line (base64 of "Ed", the
// key id and the Ed25519 key), each ended by a line feed (the last one may be missing).
// Both the 113-byte form of the reference tool and the 114-byte form whose comment has a
// colon after "public key" are read; the comment is not otherwise looked at.
Result<PublicKey> parse_public_key(std::string_view file);

// A signature file: "untrusted comment: " line, signature line, "trusted comment: " line,
// global signature line.
Result<Signature> parse_signature(std::string_view file);

// Verifies a signature over the whole content.
Status<> verify(const PublicKey& key, const Signature& signature, std::string_view content);

// Verifies a signature over content given in pieces.
class Verifier {
 public:
  Verifier(PublicKey key, Signature signature);
  ~Verifier();
  Verifier(const Verifier&) = delete;
  Verifier& operator=(const Verifier&) = delete;
  void update(const void* data, std::size_t size);
  Status<> finish();

 private:
  struct Digest;
  PublicKey key_;
  Signature signature_;
  std::unique_ptr<Digest> digest_;
};

}  // namespace nuvrek::minisign
