#pragma once
// UTF-8: the one decoder, its lossy form and the Unicode white-space trim.
//
// Well-formed means the Unicode standard's table: no overlong forms, no surrogates, nothing past
// U+10FFFF. Where a sequence is ill-formed, its maximal subpart (the longest start of it that
// could still have begun a well-formed sequence, at least one byte) counts as one error, as the
// Encoding standard's decoder and the Unicode standard's recommended practice have it:
// "\xE2\x82" followed by "A" is one U+FFFD then "A"; "\xC0\x80" is two.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nuvrek::utf8 {

inline constexpr char32_t REPLACEMENT = 0xFFFD;
inline constexpr std::string_view REPLACEMENT_BYTES = "\xEF\xBF\xBD";

// The sequence that starts at s[at] (at < s.size()).
struct Sequence {
  char32_t code_point = REPLACEMENT;  // REPLACEMENT when not valid
  std::size_t length = 1;             // bytes taken: the whole sequence or the maximal subpart
  bool valid = false;
};
Sequence decode_at(std::string_view s, std::size_t at);

// Whether all of s is well-formed UTF-8.
bool is_valid(std::string_view s);

// s with every maximal subpart of an ill-formed sequence replaced by U+FFFD.
std::string lossy(std::string_view s);

// The code points of s, ill-formed parts read as U+FFFD.
std::vector<char32_t> code_points(std::string_view s);

// How many UTF-16 code units s takes, read as code_points does: two for every code point past
// U+FFFF, one for each other one (an ill-formed part's U+FFFD among them).
std::size_t utf16_length(std::string_view s);

// Appends the UTF-8 form of a code point (a scalar value: no surrogate, at most U+10FFFF).
void append(std::string& out, char32_t code_point);

// Unicode White_Space (property list of the Unicode Character Database).
bool is_white_space(char32_t code_point);

// s without the Unicode white space at both ends.
std::string_view trim(std::string_view s);

}  // namespace nuvrek::utf8
