#pragma once
// Text helpers on bytes, the same in every locale: ASCII case, the two white-space rules of the
// formats we read, and trailing "/". Bytes past ASCII are left as they are. The Unicode
// white-space trim is utf8::trim (common/utf8.hpp).
#include <string>
#include <string_view>

namespace nuvrek {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// s with A-Z made a-z.
std::string ascii_lower(std::string_view s);
// Whether a and b are equal once A-Z are made a-z.
bool ascii_iequals(std::string_view a, std::string_view b);

// ASCII white space, as web formats read it (a content-security policy): tab, line feed, form
// feed, carriage return and space.
constexpr bool is_ascii_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
std::string_view trim_ascii_space(std::string_view s);

// HTTP's optional white space around a header field's value: space and tab only.
std::string_view trim_http_space(std::string_view s);

// s without every trailing "/" (as many as there are).
std::string_view without_trailing_slashes(std::string_view s);

}  // namespace nuvrek
