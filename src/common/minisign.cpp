/*
 * Reads minisign key and signature files and checks content against them with OpenSSL. The two
 * parse functions check the layout and copy the decoded fields into fixed-size arrays; they verify
 * nothing cryptographically. A Verifier then hashes the content through any number of update
 * calls, and a single finish compares the key ids, checks the signature over the digest and last
 * the one over the trusted comment. verify does the same for content held in memory.
 */
#include "common/minisign.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "common/encoding.hpp"

namespace nuvrek::minisign {
namespace {

constexpr std::string_view UNTRUSTED = "untrusted comment: ";
constexpr std::string_view TRUSTED = "trusted comment: ";

// Splits a file into lines ended by "\n" (a "\r" before it is dropped); the last line may
// lack its line feed. Empty when the file holds no line.
std::vector<std::string_view> lines_of(std::string_view file) {
  // The views point into the caller's text and must not outlive it. "a\nb" and "a\nb\n" both give
  // two lines, but a further empty line counts as a third and fails the callers' line counts.
  std::vector<std::string_view> out;
  while (!file.empty()) {
    auto nl = file.find('\n');
    std::string_view line = file.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    file.remove_prefix(nl + 1);
  }
  return out;
}

template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  // Reads N bytes without a check, so the callers test the decoded length first.
  std::memcpy(out.data(), bytes.data(), N);
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool ed25519_verify(const PublicKey& key, const std::uint8_t* sig, const std::uint8_t* msg, std::size_t len) {
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  // No digest is named because Ed25519 does its own hashing; it also takes the message in one
  // call, hence EVP_DigestVerify instead of piecewise updates.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means a valid signature; 0 and negative error results both count as a failure. sig must
  // point to 64 bytes.
  return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view file) {
  auto lines = lines_of(file);
  if (lines.size() != 2) return fail("a public key file has two lines");
  if (!lines[0].starts_with(UNTRUSTED)) return fail("the public key file lacks its untrusted comment");
  auto raw = base64_decode(lines[1]);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which is why the copies
  // below start at 2 and 10.
  if (!raw || raw->size() != 42) return fail("the public key line is not a minisign key");
  if (raw->substr(0, 2) != "Ed") return fail("the public key is not an Ed25519 key");
  PublicKey key;
  copy_to(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_to(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

Result<Signature> parse_signature(std::string_view file) {
  auto lines = lines_of(file);
  if (lines.size() != 4) return fail("a signature file has four lines");
  if (!lines[0].starts_with(UNTRUSTED)) return fail("the signature file lacks its untrusted comment");
  auto raw = base64_decode(lines[1]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (!raw || raw->size() != 74) return fail("the signature line is not a minisign signature");
  // The two kinds differ only in the case of the second letter. The legacy one is tested first to
  // get its own message.
  if (raw->substr(0, 2) == "Ed") return fail("legacy signatures are not accepted");
  if (raw->substr(0, 2) != "ED") return fail("unknown signature algorithm");
  if (!lines[2].starts_with(TRUSTED)) return fail("the signature file lacks its trusted comment");
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return fail("the global signature line is not a signature");
  Signature sig;
  copy_to(sig.key_id, std::string_view(*raw).substr(2, 8));
  copy_to(sig.signature, std::string_view(*raw).substr(10, 64));
  // Stored without its prefix, because the global signature covers only the text after it.
  sig.trusted_comment = std::string(lines[2].substr(TRUSTED.size()));
  copy_to(sig.global_signature, *global);
  return sig;
}

// ok is true only while the digest can still take data: it is false after a failed set-up or
// update, and once finish has taken the result. Defining the type here keeps OpenSSL out of the
// header.
struct Verifier::Digest {
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx{EVP_MD_CTX_new()};
  bool ok = false;
};

Verifier::Verifier(PublicKey key, Signature signature)
    : key_(key), signature_(std::move(signature)), digest_(std::make_unique<Digest>()) {
  digest_->ok = digest_->ctx && EVP_DigestInit_ex(digest_->ctx.get(), EVP_blake2b512(), nullptr) == 1;
}

// Defined here because destroying the unique_ptr needs the complete Digest type.
Verifier::~Verifier() = default;

void Verifier::update(const void* data, std::size_t size) {
  // A failure sticks: later pieces are skipped and finish reports it. An empty piece leaves data
  // untouched, so its pointer may be null.
  if (digest_->ok && size > 0) digest_->ok = EVP_DigestUpdate(digest_->ctx.get(), data, size) == 1;
}

Status<> Verifier::finish() {
  std::uint8_t hash[EVP_MAX_MD_SIZE];
  unsigned int hash_len = 0;
  if (!digest_->ok || EVP_DigestFinal_ex(digest_->ctx.get(), hash, &hash_len) != 1 || hash_len != 64)
    return fail("cannot compute the content's digest");
  // The digest is used up, so a second finish fails instead of finalising the context again.
  digest_->ok = false;
  // Comparing the ids first gives a wrong key its own message instead of a content mismatch.
  if (CRYPTO_memcmp(key_.key_id.data(), signature_.key_id.data(), key_.key_id.size()) != 0)
    return fail("the signature was made by another key");
  if (!ed25519_verify(key_, signature_.signature.data(), hash, hash_len))
    return fail("the signature does not match the content");
  // Built with an explicit length, since the 64 signature bytes may include zeros. Starting with
  // the signature ties the comment to it, so a comment from another signature does not verify.
  std::string global(reinterpret_cast<const char*>(signature_.signature.data()), signature_.signature.size());
  global += signature_.trusted_comment;
  if (!ed25519_verify(key_, signature_.global_signature.data(), reinterpret_cast<const std::uint8_t*>(global.data()),
                      global.size()))
    return fail("the trusted comment does not match its signature");
  return Ok{};
}

Status<> verify(const PublicKey& key, const Signature& signature, std::string_view content) {
  Verifier v(key, signature);
  v.update(content.data(), content.size());
  return v.finish();
}

}  // namespace nuvrek::minisign
