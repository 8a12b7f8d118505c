// The pay service's replies: the shop record with its storefront, written back for the page and
// read again to the same text; and the error codes of refused calls.
#include <string>

#include "fuzz.hpp"
#include "store/pay.hpp"
#include "store/shop.hpp"

using namespace nuvrek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto body = fuzz::text(data, size);
  if (auto shop = parse_shop(body)) {
    const std::string text = to_json(*shop).dump();
    auto again = parse_shop(text);
    FUZZ_CHECK(again.ok(), "the shop as written for the page does not read back");
    FUZZ_CHECK(to_json(*again).dump() == text, "the shop read back differs");
  }
  for (long status : {400L, 401L, 409L, 503L}) {
    const auto error = PayError::from_response(status, body);
    FUZZ_CHECK(!error.player_text().empty(), "a refused call has no sentence");
    (void)error.log_text();
  }
  return 0;
}
