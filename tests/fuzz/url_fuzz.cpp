// The URL module: any input parses or fails without harm; a parsed URL's serialisation parses
// to the same URL, with and without a base of the URL itself. (The input as written may read
// otherwise against a base: "ws:x" alone is ws://x/, against ws://x/ it is the relative path
// "x", as browsers read it.) Form-encoded pairs read back the same after being written.
#include <string>

#include "fuzz.hpp"
#include "net/url.hpp"

using namespace nuvrek;

namespace {

void check_same(const Url& a, const Url& b, const char* what) {
  FUZZ_CHECK(a.href() == b.href(), what);
  FUZZ_CHECK(a.scheme() == b.scheme() && a.username() == b.username() && a.password() == b.password() &&
                 a.host_kind() == b.host_kind() && a.host() == b.host() && a.port() == b.port() &&
                 a.path() == b.path() && a.has_opaque_path() == b.has_opaque_path() && a.query() == b.query() &&
                 a.fragment() == b.fragment() && a.origin() == b.origin(),
             what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::text(data, size);
  auto url = Url::parse(input);
  if (url) {
    auto again = Url::parse(url->href());
    FUZZ_CHECK(again.ok(), "a serialised URL does not parse");
    check_same(*url, *again, "a serialised URL parses to another URL");

    auto against_itself = Url::parse(url->href(), &*url);
    FUZZ_CHECK(against_itself.ok(), "a URL does not parse against a base of itself");
    check_same(*url, *against_itself, "a URL parses differently against a base of itself");
  }

  const auto pairs = form_urlencoded::parse(input);
  FUZZ_CHECK(form_urlencoded::parse(form_urlencoded::serialize(pairs)) == pairs, "form pairs read back differ");
  return 0;
}
