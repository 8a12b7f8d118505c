/*
 * Turns the host text of a URL into a typed host and writes such a host back as text. Brackets
 * select the IPv6 reader, a non-special scheme keeps the text as an opaque host, and other input
 * is percent-decoded, converted to ASCII and checked before its last label decides between IPv4
 * and a domain. That order matters, because decoding and conversion can produce characters, or
 * numbers, that the raw text did not show. The functions share no state; failures travel back as a
 * Result holding one of the fixed error texts.
 */
#include "net/detail/url_host.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/utf8.hpp"
#include "net/detail/idna.hpp"
#include "net/detail/url_text.hpp"

namespace nuvrek::url_detail {

namespace {

bool forbidden_host_char(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' || c == '<' ||
         c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}

// A "%" still present after percent-decoding is refused in a domain, whereas an opaque host may
// keep it.
bool forbidden_domain_char(unsigned char c) { return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// One IPv4 number: decimal, "0x" hexadecimal or "0" octal. Values past 2^32 saturate.
std::optional<std::uint64_t> ipv4_number(std::string_view in) {
  // An empty part is no number, which makes "1..2" fail as an address. A bare "0x" does pass: its
  // prefix is removed, the loop has nothing to read and the value is 0.
  if (in.empty()) return std::nullopt;
  int radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    radix = 16;
    in.remove_prefix(2);
  } else if (in.size() >= 2 && in[0] == '0') {
    // The size test leaves a lone "0" decimal. In "08" the digit 8 is not below the radix, so the
    // part is rejected.
    radix = 8;
    in.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : in) {
    int d;
    if (radix == 16 && is_hex(c)) d = hex_value(c);
    else if (is_digit(c) && c - '0' < radix) d = c - '0';
    else return std::nullopt;
    // Capping at 2^40 after each digit keeps the next multiplication within 64 bits, and the cap
    // is still above the largest limit parse_ipv4 allows, 2^32, so an oversized number is refused
    // and does not wrap.
    value = std::min<std::uint64_t>(value * radix + d, std::uint64_t{1} << 40);
  }
  return value;
}

bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  // One trailing dot is ignored, so "1.2.3.4." is still treated as an address.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // All digits count even when ipv4_number would refuse them: a name ending in ".09" goes to
  // parse_ipv4 and fails there, and does not pass as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); })) return true;
  return ipv4_number(last).has_value();
}

Result<Url::Ipv4> parse_ipv4(std::string_view in) {
  auto parts = split_dots(in);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return failure(BAD_IPV4);
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return failure(BAD_IPV4);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return failure(BAD_IPV4);
  // The last number fills the bytes the earlier ones leave. "127.1" has two numbers, so the limit
  // is 2^24 and the address is 1 + (127 << 24), or 127.0.0.1.
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return failure(BAD_IPV4);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return Url::Ipv4{static_cast<std::uint32_t>(address)};
}

Result<Url::Ipv6> parse_ipv6(std::string_view in) {
  Url::Ipv6 out;
  auto& pieces = out.pieces;
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto c = [&](std::size_t k) -> int { return k < in.size() ? static_cast<unsigned char>(in[k]) : -1; };
  if (c(p) == ':') {
    if (c(p + 1) != ':') return failure(BAD_IPV6);
    p += 2;
    // compress is the index just after the first zero piece of "::", so "::" stands for at least
    // one piece. It also marks that a second "::" must fail.
    compress = ++piece;
  }
  while (c(p) != -1) {
    // Checked before anything is stored, so a ninth piece cannot write past the array.
    if (piece == 8) return failure(BAD_IPV6);
    if (c(p) == ':') {
      if (compress) return failure(BAD_IPV6);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && c(p) != -1 && is_hex(c(p))) {
      value = value * 16 + hex_value(c(p));
      ++p;
      ++length;
    }
    if (c(p) == '.') {
      if (length == 0) return failure(BAD_IPV6);
      // The digits were read as hexadecimal before the dot showed them to be decimal, so the
      // pointer goes back and they are read again. An embedded IPv4 address needs two pieces,
      // hence the limit of 6 on the index.
      p -= length;
      if (piece > 6) return failure(BAD_IPV6);
      unsigned seen = 0;
      while (c(p) != -1) {
        int ipv4_piece = -1;
        if (seen > 0) {
          if (c(p) == '.' && seen < 4) ++p;
          else return failure(BAD_IPV6);
        }
        if (c(p) == -1 || !is_digit(c(p))) return failure(BAD_IPV6);
        while (c(p) != -1 && is_digit(c(p))) {
          int number = c(p) - '0';
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return failure(BAD_IPV6);
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return failure(BAD_IPV6);
          ++p;
        }
        // Two decimal numbers share a piece: 1 then 2 gives 1 * 0x100 + 2 = 0x0102. The index
        // moves on after the second and the fourth.
        pieces[piece] = static_cast<std::uint16_t>(pieces[piece] * 0x100 + ipv4_piece);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return failure(BAD_IPV6);
      break;
    } else if (c(p) == ':') {
      ++p;
      // A single colon at the end, as in "1:", has no piece after it.
      if (c(p) == -1) return failure(BAD_IPV6);
    } else if (c(p) != -1) {
      return failure(BAD_IPV6);
    }
    pieces[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, leaving zeros in the gap. For "::1", piece is 2
    // and compress is 1, so one swap exchanges pieces 1 and 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(pieces[piece], pieces[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return failure(BAD_IPV6);
  }
  return out;
}

std::string serialize_ipv4(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
         "." + std::to_string(a & 0xFF);
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& pieces) {
  // The first longest run of two or more zero pieces becomes "::".
  std::size_t best_start = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    // Strictly greater, so the first of two equal runs wins; starting from a length of 1 leaves a
    // lone zero written as "0".
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && pieces[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // Past index 0 the preceding piece has already written one colon, so a single one completes
      // the "::".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string hex;
    std::uint16_t v = pieces[i];
    do {
      hex.insert(hex.begin(), HEX[v & 0xF]);
      v >>= 4;
    } while (v);
    out += hex;
    if (i != 7) out += ':';
  }
  return out;
}

}  // namespace

Result<Url::Host> parse_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2) return failure(BAD_IPV6);
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return failure(v6.error());
    return Url::Host{v6.value()};
  }
  if (!special) {
    for (char c : input)
      if (forbidden_host_char(static_cast<unsigned char>(c))) return failure(BAD_DOMAIN_CHAR);
    std::string text;
    encode_into(text, input, EncodeSet::C0);
    return Url::Host{Url::OpaqueHost{std::move(text)}};
  }
  std::string domain = utf8::lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return failure(ascii.error());
  if (ascii->empty()) return failure(EMPTY_HOST);
  // Runs on the converted name, so a "/" that was written as "%2F" is caught here.
  for (char c : *ascii)
    if (forbidden_domain_char(static_cast<unsigned char>(c))) return failure(BAD_DOMAIN_CHAR);
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return failure(v4.error());
    return Url::Host{v4.value()};
  }
  return Url::Host{Url::Domain{std::move(ascii.value())}};
}

std::string serialize_host(const Url::Host& host) {
  struct {
    std::string operator()(const Url::Domain& d) const { return d.name; }
    std::string operator()(const Url::Ipv4& a) const { return serialize_ipv4(a.address); }
    std::string operator()(const Url::Ipv6& a) const {
      std::string out = "[";
      out += serialize_ipv6(a.pieces);
      out += ']';
      return out;
    }
    std::string operator()(const Url::OpaqueHost& o) const { return o.text; }
    std::string operator()(const Url::EmptyHost&) const { return {}; }
  } visitor;
  // The visitor needs an overload for each alternative of Host; adding one without it does not
  // compile.
  return std::visit(visitor, host);
}

}  // namespace nuvrek::url_detail
