#pragma once
// SHA-256 digests, fed in pieces or of one text at once.
#include <cstddef>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace nuvrek {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Starts a new digest, dropping what was fed so far.
  void reset();
  void update(const void* data, std::size_t size);
  // The digest of what was fed since the last reset, as 64 lower-case hex digits. Ends the digest:
  // feed more only after reset().
  std::string hex();

 private:
  evp_md_ctx_st* ctx_;
};

// The 32 digest bytes of a text's bytes.
std::string sha256_bytes(std::string_view text);
// The same as 64 lower-case hex digits.
std::string sha256_hex(std::string_view text);

}  // namespace nuvrek
