// The settings file's reader: settings it accepts are written as the settings file's text and
// read back to the same settings.
#include "config/settings.hpp"
#include "fuzz.hpp"

using namespace nuvrek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto config = parse_settings(fuzz::text(data, size));
  if (!config) return 0;
  auto text = settings_text(*config);
  if (!text) return 0;  // a path that is not UTF-8 has no JSON text
  auto again = parse_settings(*text);
  FUZZ_CHECK(again.ok(), "the settings text does not read back");
  FUZZ_CHECK(*again == *config, "the settings read back differ");
  return 0;
}
