#include "common/sha256.hpp"

#include <openssl/evp.h>

#include "common/encoding.hpp"

namespace nuvrek {
namespace {

const EVP_MD* sha256_md() {
  static EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return fetched ? fetched : EVP_sha256();
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { reset(); }
Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::reset() { EVP_DigestInit_ex(ctx_, sha256_md(), nullptr); }

void Sha256::update(const void* data, std::size_t size) { EVP_DigestUpdate(ctx_, data, size); }

std::string Sha256::hex() {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_, d, &len);
  return hex_lower(std::string_view(reinterpret_cast<const char*>(d), len));
}

std::string sha256_bytes(std::string_view text) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), d, &len, sha256_md(), nullptr);
  return std::string(reinterpret_cast<const char*>(d), len);
}

std::string sha256_hex(std::string_view text) { return hex_lower(sha256_bytes(text)); }

}  // namespace nuvrek
