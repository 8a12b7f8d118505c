#include <gtest/gtest.h>

#include "common/utf8.hpp"

namespace {

namespace utf8 = nuvrek::utf8;

TEST(Utf8, ValidityAndLossyFormByMaximalSubparts) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  };
  const Case cases[] = {
      {"", true, ""},
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"\x80", false, R},                              // lone continuation byte
      {"\xC0\x80", false, R + R},                      // overlong: neither byte can start one
      {"\xE0\x80\x80", false, R + R + R},              // overlong three-byte form
      {"\xED\xA0\x80", false, R + R + R},              // surrogate U+D800
      {"\xF4\x90\x80\x80", false, R + R + R + R},      // past U+10FFFF
      {"\xE2\x82"
       "A",
       false, R + "A"},            // truncated: one U+FFFD for both bytes
      {"\xF0\x9F\x98", false, R},  // truncated at the end
      {"\xF0\x9F"
       "\xC3\xA9",
       false, R + "\xC3\xA9"},
      {"\xFF"
       "a\xFE",
       false, R + "a" + R},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(utf8::is_valid(c.in), c.valid);
    EXPECT_EQ(utf8::lossy(c.in), c.lossy);
  }
  EXPECT_EQ(utf8::code_points("a\xE2\x82"
                              "b\xF0\x9F\x98\x80"),
            (std::vector<char32_t>{'a', 0xFFFD, 'b', 0x1F600}));
  std::string out;
  for (char32_t cp : {char32_t('a'), char32_t(0xE9), char32_t(0x20AC), char32_t(0x1F600)}) utf8::append(out, cp);
  EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(Utf8, CountsUtf16UnitsOfTheLossyForm) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9\xE2\x82\xAC", 2},  // two- and three-byte forms: one unit each
      {"\xF0\x9F\x98\x80", 2},      // past U+FFFF: a surrogate pair
      {"\x80\x80", 2},              // lone continuation bytes: one U+FFFD each
      {"\xF0\x9F\x98", 1},          // a truncated four-byte form: one U+FFFD
      {"\xFF", 1},
  };
  for (const auto& [in, units] : cases) EXPECT_EQ(utf8::utf16_length(in), units) << in;
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\xE3\x80\x80 Ærø\xC2\xA0\xE2\x80\xAF", "Ærø"},  // ideographic, no-break, narrow no-break space
      {"\xE2\x80\x8B"
       "a\xE2\x80\x8B",
       "\xE2\x80\x8B"
       "a\xE2\x80\x8B"},  // zero-width space is not white space
      {"a b", "a b"},
      {" a\xC2", "a\xC2"},  // an incomplete sequence ends the trim
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(utf8::trim(in), want) << in;
}

}  // namespace
