// minisign signature files, checked against the development key over a fixed content: whole
// and piece by piece the verdict is the same, and a signature that verifies carries the key's id.
#include <string>

#include "common/minisign.hpp"
#include "fuzz.hpp"

using namespace nuvrek;

namespace {

// The development public key (dev/keys/test-signing.pub) and the content the seed signatures sign.
constexpr std::string_view DEV_KEY =
    "untrusted comment: minisign public key 6CF6E2182B63DCF4\n"
    "RWT03GMrGOL2bA3IuS9zfPpqkDHITmxDj1qMuU14aiuExVRm8wnD/0/f\n";
constexpr std::string_view CONTENT = "the content of the fuzzed signatures\n";

const minisign::PublicKey& dev_key() {
  static const minisign::PublicKey key = [] {
    auto k = minisign::parse_public_key(DEV_KEY);
    FUZZ_CHECK(k.ok(), "the development key does not read");
    return *k;
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto sig = minisign::parse_signature(fuzz::text(data, size));
  if (!sig) return 0;
  const bool whole = minisign::verify(dev_key(), *sig, CONTENT).ok();
  minisign::Verifier pieces(dev_key(), *sig);
  for (std::size_t at = 0; at < CONTENT.size(); at += 7)
    pieces.update(CONTENT.data() + at, std::min<std::size_t>(7, CONTENT.size() - at));
  FUZZ_CHECK(pieces.finish().ok() == whole, "piecewise verification differs from the whole");
  if (whole) FUZZ_CHECK(sig->key_id == dev_key().key_id, "a signature of another key id verified");
  return 0;
}
