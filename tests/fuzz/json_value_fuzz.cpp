// The strict reader on arbitrary text: any one JSON value, and the same text read as a few
// built-in kinds. A value it accepts is written out and read again to the same value.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fuzz.hpp"
#include "json/strict.hpp"

using namespace nuvrek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text(data, size);
  auto value = json::parse_value(text);
  if (value) {
    const std::string again = value->dump();
    auto reread = json::parse_value(again);
    FUZZ_CHECK(reread.ok(), "a value the reader accepted does not read back");
    FUZZ_CHECK(*reread == *value, "a value read back differs");
  }
  (void)json::parse_as<std::vector<std::string>>(text);
  (void)json::parse_as<std::map<std::string, std::int64_t>>(text);
  (void)json::parse_as<std::vector<std::optional<std::uint8_t>>>(text);
  (void)json::parse_as<std::map<std::string, std::vector<double>>>(text);
  return 0;
}
