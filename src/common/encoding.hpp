#pragma once
// Byte encodings shared across the launcher: base64 (standard and URL alphabets), lower-case
// hex, and the quoted form of a text used in diagnostic lines.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace nuvrek {

// Strict standard base64 (RFC 4648 section 4): only the "+/" alphabet, exactly the canonical
// "=" padding, zero leftover bits, no white space anywhere. Anything else gives nothing.
std::optional<std::string> base64_decode(std::string_view text);
// Standard base64 with "=" padding.
std::string base64_encode(std::string_view bytes);

// base64url without padding, both ways. decode fails with "Invalid symbol {}, offset {}.",
// "Invalid input length: {}" or "Invalid last symbol {}, offset {}.".
std::string base64url_encode(const std::uint8_t* data, std::size_t size);
Result<std::string> base64url_decode(std::string_view text);

// Two lower-case hex digits per byte.
std::string hex_lower(std::string_view bytes);

// A text as a quoted, escaped string literal: quotes, backslashes and control characters
// escaped ("\n", "\u{1b}").
std::string debug_quoted(std::string_view text);

}  // namespace nuvrek
