/*
 * Byte-level helpers for URL text: percent-encoding driven by a per-component set of characters,
 * the decoding that reverses it, splitting at dots, and lookups by scheme.
 */
#include "net/detail/url_text.hpp"

namespace nuvrek::url_detail {

bool in_set(unsigned char b, EncodeSet set) {
  // Controls, DEL and every non-ASCII byte are encoded in all sets, so UTF-8 text is escaped byte
  // by byte. '%' is listed only in Component and Form: under the other sets an existing "%20"
  // passes unchanged, under these two it becomes "%2520".
  if (b < 0x20 || b > 0x7E) return true;
  auto any = [b](std::string_view chars) { return chars.find(static_cast<char>(b)) != std::string_view::npos; };
  switch (set) {
    case EncodeSet::C0: return false;
    case EncodeSet::Fragment: return any(" \"<>`");
    case EncodeSet::Query: return any(" \"#<>");
    case EncodeSet::SpecialQuery: return any(" \"#<>'");
    case EncodeSet::Path: return any(" \"#<>?^`{}");
    case EncodeSet::Userinfo: return any(" \"#<>?`{}/:;=@[\\]^|");
    case EncodeSet::Component: return any(" \"#<>?`{}/:;=@[\\]^|$%&+,");
    case EncodeSet::Form: return any(" \"#<>?`{}/:;=@[\\]^|$%&+,!'()~");
  }
  return true;
}

void percent_encode_byte(std::string& out, unsigned char b) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  out += '%';
  out += HEX[b >> 4];
  out += HEX[b & 0xF];
}

void encode_into(std::string& out, std::string_view bytes, EncodeSet set) {
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (in_set(b, set)) percent_encode_byte(out, b);
    else out += ch;
  }
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // A '%' without two hex digits after it is kept literally: "%4" and "%zz" come out unchanged,
    // "%41" gives "A". Decoded bytes aren't checked and may be NUL or invalid UTF-8.
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// The parts are views into `s`, whose storage must outlive them. Empty parts are kept: "a..b"
// gives "a", "", "b", and "a." ends with an empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

bool special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// The match is case-sensitive, so the scheme must already be lower case. "file" is special yet has
// no port.
std::optional<std::uint16_t> default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

}  // namespace nuvrek::url_detail
