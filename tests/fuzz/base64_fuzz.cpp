// Strict base64 and base64url: whatever decodes is the one canonical text of its bytes (encoding
// the bytes gives the input back), and the base64 text reader of signatures and keys.
#include <string>

#include "common/encoding.hpp"
#include "fuzz.hpp"
#include "install/manifest.hpp"

using namespace nuvrek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text(data, size);
  if (auto bytes = base64_decode(text))
    FUZZ_CHECK(base64_encode(*bytes) == text, "base64 accepted a text that is not canonical");
  if (auto bytes = base64url_decode(text)) {
    const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes->data());
    FUZZ_CHECK(base64url_encode(raw, bytes->size()) == text, "base64url accepted a text that is not canonical");
  }
  FUZZ_CHECK(base64_decode(base64_encode(text)) == std::string(text), "base64 does not read back");
  FUZZ_CHECK(base64url_decode(base64url_encode(data, size)).ok(), "base64url does not read back");
  (void)decode_base64_text(text);
  return 0;
}
