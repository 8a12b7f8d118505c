// minisign public-key files: any bytes are read or refused without harm; a key that is read
// gives its key line back.
#include <string>

#include "common/encoding.hpp"
#include "common/minisign.hpp"
#include "fuzz.hpp"

using namespace nuvrek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = fuzz::text(data, size);
  auto key = minisign::parse_public_key(file);
  if (!key) return 0;
  std::string raw = "Ed";
  raw.append(reinterpret_cast<const char*>(key->key_id.data()), key->key_id.size());
  raw.append(reinterpret_cast<const char*>(key->key.data()), key->key.size());
  FUZZ_CHECK(file.find(base64_encode(raw)) != std::string_view::npos, "a key was read from another key line");
  return 0;
}
