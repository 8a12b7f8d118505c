#include <gtest/gtest.h>

#include "common/text.hpp"

namespace {

using namespace nuvrek;

TEST(AsciiText, CaseFoldsOnlyAsciiLetters) {
  // Bytes past ASCII (Latin-1 "Ä", UTF-8 "É", the Turkish dotted capital I) stay as they are.
  EXPECT_EQ(ascii_lower("Content-TYPE \xC4 \xC3\x89 \xC4\xB0 @[`{"), "content-type \xC4 \xC3\x89 \xC4\xB0 @[`{");
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"HTTPS://Pay.Nuvrek.COM", "https://pay.nuvrek.com", true},
      {"", "", true},
      {"\xC3\x89", "\xC3\xA9", false},  // "É" and "é": not ASCII letters
      {"a", "ab", false},
      {"@", "`", false},  // one apart from "A" and "a" each, but no letters
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(AsciiText, TrimsByTheRuleItNames) {
  struct Case {
    std::string_view in, ascii_space, http_space;
  } cases[] = {
      {"", "", ""},
      {" \t\n\f\r", "", "\n\f\r"},
      {"\t application/json \t", "application/json", "application/json"},
      {"\fscript-src 'self'\r\n", "script-src 'self'", "\fscript-src 'self'\r\n"},
      {"\v a \v", "\v a \v", "\v a \v"},  // vertical tab is neither
      {"\xC2\xA0"
       "a\xC2\xA0",
       "\xC2\xA0"
       "a\xC2\xA0",
       "\xC2\xA0"
       "a\xC2\xA0"},  // nor a no-break space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_ascii_space(c.in), c.ascii_space) << c.in;
    EXPECT_EQ(trim_http_space(c.in), c.http_space) << c.in;
  }
}

TEST(AsciiText, DropsEveryTrailingSlash) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://pay.nuvrek.com///", "https://pay.nuvrek.com"},
      {"https://cdn.example/games/", "https://cdn.example/games"},
      {"/", ""},
      {"", ""},
      {"a/b", "a/b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(without_trailing_slashes(in), want) << in;
}

}  // namespace
