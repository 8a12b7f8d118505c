#pragma once
// What the URL module's files share: the failure texts, ASCII character classes, the
// percent-encode sets with percent-encoding and decoding, and the special schemes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/text.hpp"

namespace nuvrek::url_detail {

inline constexpr std::string_view EMPTY_HOST = "empty host";
inline constexpr std::string_view BAD_IDN = "invalid international domain name";
inline constexpr std::string_view BAD_PORT = "invalid port number";
inline constexpr std::string_view BAD_IPV4 = "invalid IPv4 address";
inline constexpr std::string_view BAD_IPV6 = "invalid IPv6 address";
inline constexpr std::string_view BAD_DOMAIN_CHAR = "invalid domain character";
inline constexpr std::string_view NO_BASE = "relative URL without a base";
inline constexpr std::string_view OPAQUE_BASE = "relative URL with a cannot-be-a-base base";
inline constexpr std::string_view TOO_LONG = "URLs more than 4 GB are not supported";

inline Err<std::string> failure(std::string_view text) { return fail(std::string(text)); }

// ---- characters and percent-encode sets ------------------------------------------------

inline bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo, Component, Form };

// Whether the byte is percent-encoded in the set. Bytes of 0x80 and above (parts of non-ASCII
// code points) are in every set.
bool in_set(unsigned char b, EncodeSet set);
// Appends "%XX" (upper-case hex).
void percent_encode_byte(std::string& out, unsigned char b);
// Appends bytes with those of the set percent-encoded.
void encode_into(std::string& out, std::string_view bytes, EncodeSet set);
// Every "%XX" as its byte; a "%" without two hex digits after it stays.
std::string percent_decode(std::string_view in);

// The pieces between the dots ("a..b" gives "a", "", "b"); always at least one.
std::vector<std::string_view> split_dots(std::string_view s);

// ---- schemes ---------------------------------------------------------------------------

bool special_scheme(std::string_view s);
std::optional<std::uint16_t> default_port(std::string_view s);

}  // namespace nuvrek::url_detail
