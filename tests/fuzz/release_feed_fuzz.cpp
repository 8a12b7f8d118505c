// The release feed's reply and the versions in it: an offer is only ever a version newer than
// the launcher's own, whose text reads as a version; a version that reads compares equal to
// itself; a feed's signature text never verifies over bytes the development key did not sign.
#include <string>

#include "fuzz.hpp"
#include "updates/release.hpp"
#include "updates/version.hpp"

using namespace nuvrek;

namespace {

const UpdaterSettings& settings() {
  static const UpdaterSettings s = [] {
    UpdaterSettings u;
    u.feed_url = "http://127.0.0.1:1/feed.json";
    // base64 of dev/keys/test-signing.pub
    u.pubkey =
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNkNGNkUyMTgyQjYzRENGNApSV1QwM0dNckdPTDJiQTNJdVM5emZQcHFrRE"
        "hJ"
        "VG14RGoxcU11VTE0YWl1RXhWUm04d25ELzAvZgo=";
    u.target = "linux-x86_64";
    u.own_version = SemVer{0, 1, 8, "", ""};
    return u;
  }();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text(data, size);
  if (auto v = parse_semver(text)) FUZZ_CHECK(compare_precedence(*v, *v) == 0, "a version differs from itself");

  http::Response reply;
  reply.status = 200;
  reply.body = std::string(text);
  auto offer = parse_feed(reply, settings());
  if (offer && *offer) {
    auto version = parse_semver((*offer)->version);
    FUZZ_CHECK(version.ok(), "an offered version does not read as a version");
    FUZZ_CHECK(compare_precedence(*version, settings().own_version) > 0, "an offer is not newer than the launcher");
    FUZZ_CHECK(!verify_release("bytes the development key never signed", **offer, settings()).ok(),
               "a release verified over bytes nobody signed");
  }
  return 0;
}
