#include "common/sha256.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

#include "common/encoding.hpp"

namespace nuvrek {
namespace {

const EVP_MD* sha256_md() {
  static EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return fetched ? fetched : EVP_sha256();
}

// A digest that cannot be computed leaves no safe way on: a wrong one would pass for a check
// that was never made. OpenSSL fails here only without memory or without its SHA-256.
void check(bool ok, const char* call) {
  if (ok) return;
  std::fprintf(stderr, "[sha256] %s failed\n", call);
  std::abort();
}

constexpr unsigned int DIGEST_SIZE = 32;

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  check(ctx_ != nullptr, "EVP_MD_CTX_new");
  reset();
}
Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::reset() { check(EVP_DigestInit_ex(ctx_, sha256_md(), nullptr) == 1, "EVP_DigestInit_ex"); }

void Sha256::update(const void* data, std::size_t size) {
  check(EVP_DigestUpdate(ctx_, data, size) == 1, "EVP_DigestUpdate");
}

std::string Sha256::hex() {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  check(EVP_DigestFinal_ex(ctx_, d, &len) == 1 && len == DIGEST_SIZE, "EVP_DigestFinal_ex");
  return hex_lower(std::string_view(reinterpret_cast<const char*>(d), len));
}

std::string sha256_bytes(std::string_view text) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  check(EVP_Digest(text.data(), text.size(), d, &len, sha256_md(), nullptr) == 1 && len == DIGEST_SIZE, "EVP_Digest");
  return std::string(reinterpret_cast<const char*>(d), len);
}

std::string sha256_hex(std::string_view text) { return hex_lower(sha256_bytes(text)); }

}  // namespace nuvrek
