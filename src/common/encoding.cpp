/*
 * Turns bytes into base64, base64url, lower-case hex and quoted text, and decodes the two base64
 * forms. One encode routine serves both alphabets, and both decoders take character values from
 * base64_value, gather 6 bits per character and give out a byte once 8 are there. Both refuse
 * non-zero leftover bits, so each byte sequence has exactly one accepted text. base64_decode
 * answers a failure with an empty optional, base64url_decode with a message that names the
 * offending symbol or length.
 */
#include "common/encoding.hpp"

namespace nuvrek {
namespace {

constexpr char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char BASE64_URL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char HEX_DIGITS[] = "0123456789abcdef";

// The value of one base64 character in the alphabet whose last two are c62 and c63; -1 outside it.
int base64_value(unsigned char c, char c62, char c63) {
  // Letters and digits take the values 0 to 61 in both alphabets, so only c62 and c63 differ. "="
  // is in neither and gives -1.
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == static_cast<unsigned char>(c62)) return 62;
  if (c == static_cast<unsigned char>(c63)) return 63;
  return -1;
}

// base64 of the bytes in the given alphabet; "=" padding when padded.
std::string encode(const char* alphabet, const std::uint8_t* data, std::size_t size, bool padded) {
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve 8 characters. Without padding the text may end up
  // shorter.
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  // Three bytes form a 24-bit number that is cut into four 6-bit indexes: "Man" gives 19, 22, 5,
  // 46, hence "TWFu". Writing the test as i + 3 <= size avoids an unsigned underflow for short
  // input.
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t n = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  // One byte left needs two characters, the second with four zero bits at its end: "M" becomes
  // "TQ==". Two bytes left need three characters: "Ma" becomes "TWE=".
  if (size - i == 1) {
    const std::uint32_t n = std::uint32_t(data[i]) << 16;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    if (padded) out += "==";
  } else if (size - i == 2) {
    const std::uint32_t n = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    if (padded) out += '=';
  }
  return out;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  // Empty text passes this test and decodes to an empty string, not to a failure.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  // At most two "=" count as padding; a further one stays in the data part and fails there as an
  // unknown character.
  if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  const std::size_t data_len = text.size() - pad;
  for (std::size_t i = 0; i < data_len; ++i) {
    int v = base64_value(static_cast<unsigned char>(text[i]), '+', '/');
    if (v < 0) return std::nullopt;  // also a "=" before the end
    // acc is never cleared: old bits move out at the top, which is well defined for an unsigned
    // type. At most 12 bits are pending at a time, so no needed bit is lost.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  // What is left over must be exactly the bits that padding stands for, and zero.
  if (bits != (pad == 0 ? 0 : pad == 1 ? 2 : 4)) return std::nullopt;
  // "TQ==" leaves the low four bits of Q (16), which are zero; "TR==" leaves those of R (17),
  // which are not, and is refused.
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return encode(BASE64, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), true);
}

std::string base64url_encode(const std::uint8_t* data, std::size_t size) {
  return encode(BASE64_URL, data, size, false);
}

Result<std::string> base64url_decode(std::string_view text) {
  // Checking all symbols first makes a bad symbol take precedence over a bad length, and lets the
  // decoding loop use the values without testing for -1. Padding is refused here too, as symbol
  // 61.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (base64_value(c, '-', '_') < 0)
      return fail("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i) + ".");
  }
  // A single character beyond full groups holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return fail("Invalid input length: " + std::to_string(text.size()));

  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : text) {
    acc = (acc << 6) | static_cast<std::uint32_t>(base64_value(c, '-', '_'));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Bits left over in the last character must be zero (a canonical encoding).
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    // Leftover bits imply at least two characters, so the subtraction cannot underflow.
    const std::size_t last = text.size() - 1;
    return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) + ", offset " +
                std::to_string(last) + ".");
  }
  return out;
}

std::string hex_lower(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type keeps c >> 4 within 0 to 15; a negative char would index outside the digits.
  for (unsigned char c : bytes) {
    out.push_back(HEX_DIGITS[c >> 4]);
    out.push_back(HEX_DIGITS[c & 15]);
  }
  return out;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The C1 control characters U+0080 to U+009F, encoded as 0xC2 0x80 to 0xC2 0x9F.
    if (c == 0xc2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80) {
      const auto cp = static_cast<unsigned char>(text[++i]);
      out += "\\u{";
      out += HEX_DIGITS[cp >> 4];
      out += HEX_DIGITS[cp & 15];
      out += "}";
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 16) out += HEX_DIGITS[c >> 4];
          out += HEX_DIGITS[c & 15];
          out += "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace nuvrek
