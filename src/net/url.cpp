#include "net/url.hpp"

#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>

#include "common/utf8.hpp"

namespace nuvrek {

namespace {

constexpr std::string_view EMPTY_HOST = "empty host";
constexpr std::string_view BAD_IDN = "invalid international domain name";
constexpr std::string_view BAD_PORT = "invalid port number";
constexpr std::string_view BAD_IPV4 = "invalid IPv4 address";
constexpr std::string_view BAD_IPV6 = "invalid IPv6 address";
constexpr std::string_view BAD_DOMAIN_CHAR = "invalid domain character";
constexpr std::string_view NO_BASE = "relative URL without a base";
constexpr std::string_view OPAQUE_BASE = "relative URL with a cannot-be-a-base base";
constexpr std::string_view TOO_LONG = "URLs more than 4 GB are not supported";

Err<std::string> failure(std::string_view text) { return fail(std::string(text)); }

// ---- characters and percent-encode sets ------------------------------------------------

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo, Component, Form };

// Bytes of 0x80 and above (parts of non-ASCII code points) are in every set.
bool in_set(unsigned char b, EncodeSet set) {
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
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// ---- schemes ---------------------------------------------------------------------------

bool special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::optional<std::uint16_t> default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

// ---- hosts -----------------------------------------------------------------------------

bool forbidden_host_char(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' || c == '<' ||
         c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}

bool forbidden_domain_char(unsigned char c) { return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F; }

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

// One IPv4 number: decimal, "0x" hexadecimal or "0" octal. Values past 2^32 saturate.
std::optional<std::uint64_t> ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  int radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    radix = 16;
    in.remove_prefix(2);
  } else if (in.size() >= 2 && in[0] == '0') {
    radix = 8;
    in.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : in) {
    int d;
    if (radix == 16 && is_hex(c)) d = hex_value(c);
    else if (is_digit(c) && c - '0' < radix) d = c - '0';
    else return std::nullopt;
    value = std::min<std::uint64_t>(value * radix + d, std::uint64_t{1} << 40);
  }
  return value;
}

bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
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
    compress = ++piece;
  }
  while (c(p) != -1) {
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
        pieces[piece] = static_cast<std::uint16_t>(pieces[piece] * 0x100 + ipv4_piece);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return failure(BAD_IPV6);
      break;
    } else if (c(p) == ':') {
      ++p;
      if (c(p) == -1) return failure(BAD_IPV6);
    } else if (c(p) != -1) {
      return failure(BAD_IPV6);
    }
    pieces[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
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

// ---- punycode (RFC 3492) over code points ----------------------------------------------

constexpr std::uint32_t BASE = 36, TMIN = 1, TMAX = 26, SKEW = 38, DAMP = 700, INITIAL_BIAS = 72, INITIAL_N = 128;

std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / DAMP : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((BASE - TMIN) * TMAX) / 2) {
    delta /= BASE - TMIN;
    k += BASE;
  }
  return k + (BASE - TMIN + 1) * delta / (delta + SKEW);
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  return k <= bias ? TMIN : k >= bias + TMAX ? TMAX : k - bias;
}

char punycode_digit(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

std::optional<std::string> punycode_encode(const std::vector<char32_t>& input) {
  std::string out;
  for (char32_t c : input)
    if (c < 0x80) out += static_cast<char>(c);
  auto basic = static_cast<std::uint32_t>(out.size());
  std::uint32_t handled = basic;
  if (basic > 0) out += '-';
  std::uint64_t n = INITIAL_N, delta = 0;
  std::uint32_t bias = INITIAL_BIAS;
  while (handled < input.size()) {
    std::uint64_t m = std::numeric_limits<std::uint64_t>::max();
    for (char32_t c : input)
      if (c >= n && c < m) m = c;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : input) {
      if (c < n) ++delta;
      if (delta > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
      if (c != n) continue;
      std::uint64_t q = delta;
      for (std::uint32_t k = BASE;; k += BASE) {
        std::uint32_t t = threshold(k, bias);
        if (q < t) break;
        out += punycode_digit(static_cast<std::uint32_t>(t + (q - t) % (BASE - t)));
        q = (q - t) / (BASE - t);
      }
      out += punycode_digit(static_cast<std::uint32_t>(q));
      bias = adapt(static_cast<std::uint32_t>(delta), handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

std::optional<std::vector<char32_t>> punycode_decode(std::string_view in) {
  std::vector<char32_t> out;
  std::size_t delimiter = in.rfind('-');
  std::size_t pos = 0;
  if (delimiter != std::string_view::npos) {
    for (char c : in.substr(0, delimiter)) out.push_back(static_cast<unsigned char>(c));
    pos = delimiter + 1;
  }
  std::uint64_t n = INITIAL_N, i = 0;
  std::uint32_t bias = INITIAL_BIAS;
  while (pos < in.size()) {
    std::uint64_t old_i = i, w = 1;
    for (std::uint32_t k = BASE;; k += BASE) {
      if (pos >= in.size()) return std::nullopt;
      char c = lower(in[pos++]);
      std::uint32_t digit;
      if (c >= 'a' && c <= 'z') digit = static_cast<std::uint32_t>(c - 'a');
      else if (is_digit(c)) digit = static_cast<std::uint32_t>(c - '0' + 26);
      else return std::nullopt;
      i += digit * w;
      std::uint32_t t = threshold(k, bias);
      if (i > 0x10FFFF * 64ull) return std::nullopt;
      if (digit < t) break;
      w *= BASE - t;
      if (w > 0x10FFFF * 64ull) return std::nullopt;
    }
    auto count = static_cast<std::uint32_t>(out.size() + 1);
    bias = adapt(static_cast<std::uint32_t>(i - old_i), count, old_i == 0);
    n += i / count;
    i %= count;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

// ---- domain to ASCII -------------------------------------------------------------------

constexpr int IDN_FLAGS = IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT | IDN2_NO_ALABEL_ROUNDTRIP;

// libidn2's conversion of one label: UTS #46 mapping, normalisation and checks, punycode.
std::optional<std::string> idn2_label(const std::string& label, int* code = nullptr) {
  char* converted = nullptr;
  int rc = idn2_to_ascii_8z(label.c_str(), &converted, IDN_FLAGS);
  std::unique_ptr<char, decltype(&idn2_free)> owned(converted, &idn2_free);
  if (code) *code = rc;
  if (rc != IDN2_OK || !converted) return std::nullopt;
  return std::string(converted);
}

// libidn2 always applies the IDNA2008 hyphen rules (no "-" at either end, none in the third
// and fourth places), which browsers do not. Such a label is mapped piece by piece between its
// hyphens and encoded as one.
std::optional<std::string> label_ignoring_hyphen_rules(std::string_view label) {
  std::string unicode;
  std::size_t start = 0;
  for (;;) {
    std::size_t hyphen = label.find('-', start);
    std::string piece(label.substr(start, hyphen == std::string_view::npos ? std::string_view::npos : hyphen - start));
    if (!piece.empty()) {
      auto ascii = idn2_label(piece);
      if (!ascii || ascii->find('.') != std::string::npos) return std::nullopt;
      if (ascii->starts_with("xn--")) {
        auto points = punycode_decode(std::string_view(*ascii).substr(4));
        if (!points) return std::nullopt;
        for (char32_t cp : *points) utf8::append(unicode, cp);
      } else {
        unicode += *ascii;
      }
    }
    if (hyphen == std::string_view::npos) break;
    unicode += '-';
    start = hyphen + 1;
  }
  auto points = utf8::code_points(unicode);
  // The bidi rule looks at the whole label, hyphens included, which the pieces above cannot
  // show; a right-to-left label is refused here rather than let through unchecked.
  auto right_to_left = [](char32_t c) {
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
           (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
  };
  if (std::any_of(points.begin(), points.end(), right_to_left)) return std::nullopt;
  if (std::all_of(points.begin(), points.end(), [](char32_t c) { return c < 0x80; })) return unicode;
  auto encoded = punycode_encode(points);
  if (!encoded) return std::nullopt;
  return "xn--" + *encoded;
}

// UTS #46 ToASCII for one domain (CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off).
// ASCII labels that are not A-labels only need lower-casing; the others go through libidn2.
Result<std::string> domain_to_ascii(std::string_view domain) {
  // The ideographic and fullwidth full stops separate labels like ".".
  std::string text;
  text.reserve(domain.size());
  for (std::size_t i = 0; i < domain.size(); ++i) {
    std::string_view rest = domain.substr(i);
    if (rest.starts_with("\xE3\x80\x82") || rest.starts_with("\xEF\xBC\x8E") || rest.starts_with("\xEF\xBD\xA1")) {
      text += '.';
      i += 2;
    } else if (rest.starts_with("\xEF\xBC\x8D") || rest.starts_with("\xEF\xB9\xA3")) {
      text += '-';  // fullwidth and small hyphen-minus
      i += 2;
    } else {
      text += domain[i];
    }
  }
  std::string out;
  bool first = true;
  for (auto label : split_dots(text)) {
    if (!first) out += '.';
    first = false;
    bool ascii = std::all_of(label.begin(), label.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string lowered;
    for (char c : label) lowered += ascii ? lower(c) : c;
    if (ascii && !lowered.starts_with("xn--")) {
      out += lowered;
      continue;
    }
    // libidn2 reads C strings; NUL is no domain character in any case.
    if (lowered.find('\0') != std::string::npos) return failure(BAD_DOMAIN_CHAR);
    int code = IDN2_OK;
    auto converted = idn2_label(lowered, &code);
    const auto hyphen_rule = [](int rc) { return rc == IDN2_HYPHEN_STARTEND || rc == IDN2_2HYPHEN; };
    if (!converted && !ascii && hyphen_rule(code)) {
      converted = label_ignoring_hyphen_rules(lowered);
    } else if (!converted && ascii) {
      // An A-label stands when its Unicode form passes and encodes back to the same text.
      // libidn2 refuses some A-labels besides those of the hyphen rules: its punycode reader
      // takes fewer ASCII characters than its writer puts out ("é`x" is written "xn--`x-9ia").
      if (auto points = punycode_decode(std::string_view(lowered).substr(4))) {
        std::string unicode;
        for (char32_t cp : *points) utf8::append(unicode, cp);
        int again_code = IDN2_OK;
        converted = idn2_label(unicode, &again_code);
        if (!converted && hyphen_rule(again_code)) converted = label_ignoring_hyphen_rules(unicode);
        if (converted != lowered) converted.reset();
      }
    }
    if (!converted) return failure(BAD_IDN);
    out += *converted;
  }
  return out;
}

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
    std::string operator()(const Url::Ipv6& a) const { return "[" + serialize_ipv6(a.pieces) + "]"; }
    std::string operator()(const Url::OpaqueHost& o) const { return o.text; }
    std::string operator()(const Url::EmptyHost&) const { return {}; }
  } visitor;
  return std::visit(visitor, host);
}

// ---- path helpers ----------------------------------------------------------------------

bool windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool normalized_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }
bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool equals_lower(std::string_view s, std::string_view lowered) {
  if (s.size() != lowered.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (lower(s[i]) != lowered[i]) return false;
  return true;
}
bool single_dot(std::string_view s) { return s == "." || equals_lower(s, "%2e"); }
bool double_dot(std::string_view s) {
  return s == ".." || equals_lower(s, ".%2e") || equals_lower(s, "%2e.") || equals_lower(s, "%2e%2e");
}

}  // namespace

// ---- the parser --------------------------------------------------------------------------

class UrlParser {
 public:
  UrlParser(std::string input, const Url* base) : in_(std::move(input)), base_(base) {}
  Result<Url> run();

 private:
  enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };
  // The byte at pointer + k, or -1 past the end.
  int at(std::ptrdiff_t k = 0) const {
    std::ptrdiff_t i = p_ + k;
    return (i >= 0 && i < static_cast<std::ptrdiff_t>(in_.size())) ? static_cast<unsigned char>(in_[i]) : -1;
  }
  std::string_view remaining() const {
    std::size_t i = static_cast<std::size_t>(p_) + 1;
    return i <= in_.size() ? std::string_view(in_).substr(i) : std::string_view();
  }
  std::string_view from_pointer() const {
    return static_cast<std::size_t>(p_) <= in_.size() ? std::string_view(in_).substr(p_) : std::string_view();
  }
  std::vector<std::string>& segments() { return std::get<0>(url_.path_); }
  void shorten_path() {
    auto& path = segments();
    if (url_.scheme_ == "file" && path.size() == 1 && normalized_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }
  // At "?" or "#": starts the query or the fragment. Whether it did.
  bool begins_query_or_fragment(int c, State& state) {
    if (c == '?') {
      url_.query_ = std::string();
      state = State::Query;
      return true;
    }
    if (c == '#') {
      url_.fragment_ = std::string();
      state = State::Fragment;
      return true;
    }
    return false;
  }
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  std::string in_;
  const Url* base_;
  Url url_;
  std::ptrdiff_t p_ = 0;
};

Result<Url> UrlParser::run() {
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  bool special = false;

  for (;; ++p_) {
    int c = at();
    switch (state) {
      case State::SchemeStart:
        if (c != -1 && is_alpha(c)) {
          buffer += lower(static_cast<char>(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p_;
        }
        break;

      case State::Scheme:
        if (c != -1 && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer += lower(static_cast<char>(c));
        } else if (c == ':') {
          url_.scheme_ = buffer;
          special = special_scheme(buffer);
          buffer.clear();
          if (url_.scheme_ == "file") {
            state = State::File;
          } else if (special && base_ && base_->scheme_ == url_.scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining().starts_with('/')) {
            state = State::PathOrAuthority;
            ++p_;
          } else {
            url_.path_ = std::string();
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          p_ = -1;
        }
        break;

      case State::NoScheme:
        if (!base_) return failure(NO_BASE);
        if (base_->has_opaque_path() && c != '#') return failure(OPAQUE_BASE);
        if (base_->has_opaque_path()) {
          url_.scheme_ = base_->scheme_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          url_.fragment_ = std::string();
          state = State::Fragment;
        } else {
          state = base_->scheme_ == "file" ? State::File : State::Relative;
          --p_;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining().starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state = State::Relative;
          --p_;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p_;
        }
        break;

      case State::Relative:
        url_.scheme_ = base_->scheme_;
        special = special_scheme(url_.scheme_);
        if (c == '/' || (special && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          copy_authority_from_base();
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (!begins_query_or_fragment(c, state) && c != -1) {
            url_.query_.reset();
            shorten_path();
            state = State::Path;
            --p_;
          }
        }
        break;

      case State::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          copy_authority_from_base();
          state = State::Path;
          --p_;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        p_ += c == '/' && remaining().starts_with('/') ? 1 : -1;  // past the second slash, or back
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p_;
        }
        break;

      case State::Authority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char ch : buffer) {
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode_into(password_token_seen ? url_.password_ : url_.username_, std::string_view(&ch, 1),
                        EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return failure(EMPTY_HOST);
          p_ -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return failure(EMPTY_HOST);
          auto host = parse_host(buffer, special);
          if (!host) return failure(host.error());
          url_.host_ = std::move(host.value());
          buffer.clear();
          state = State::Port;
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p_;
          if (special && buffer.empty()) return failure(EMPTY_HOST);
          if (buffer.empty()) {
            url_.host_ = Url::EmptyHost{};
          } else {
            auto host = parse_host(buffer, special);
            if (!host) return failure(host.error());
            url_.host_ = std::move(host.value());
          }
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (c != -1 && is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return failure(BAD_PORT);
            }
            auto def = default_port(url_.scheme_);
            if (def && *def == port) url_.port_.reset();
            else url_.port_ = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --p_;
        } else {
          return failure(BAD_PORT);
        }
        break;

      case State::File:
        url_.scheme_ = "file";
        special = true;
        url_.host_ = Url::EmptyHost{};
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base_ && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (!begins_query_or_fragment(c, state) && c != -1) {
            url_.query_.reset();
            if (!starts_with_drive_letter(from_pointer())) shorten_path();
            else segments().clear();
            state = State::Path;
            --p_;
          }
        } else {
          state = State::Path;
          --p_;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base_ && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            const auto* base_path = std::get_if<std::vector<std::string>>(&base_->path_);
            if (!starts_with_drive_letter(from_pointer()) && base_path && !base_path->empty() &&
                normalized_drive_letter((*base_path)[0]))
              segments().push_back((*base_path)[0]);
          }
          state = State::Path;
          --p_;
        }
        break;

      case State::FileHost:
        if (c == -1 || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p_;
          if (windows_drive_letter(buffer)) {
            state = State::Path;  // the buffer is the path's first segment
          } else if (buffer.empty()) {
            url_.host_ = Url::EmptyHost{};
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, true);
            if (!host) return failure(host.error());
            auto* domain = std::get_if<Url::Domain>(&host.value());
            if (domain && domain->name == "localhost") url_.host_ = Url::EmptyHost{};
            else url_.host_ = std::move(host.value());
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p_;
        } else if (!begins_query_or_fragment(c, state) && c != -1) {
          state = State::Path;
          if (c != '/') --p_;
        }
        break;

      case State::Path:
        if (c == -1 || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          bool slash = c == '/' || (special && c == '\\');
          if (double_dot(buffer)) {
            shorten_path();
            if (!slash) segments().emplace_back();
          } else if (single_dot(buffer)) {
            if (!slash) segments().emplace_back();
          } else {
            if (url_.scheme_ == "file" && segments().empty() && windows_drive_letter(buffer)) buffer[1] = ':';
            segments().push_back(buffer);
          }
          buffer.clear();
          begins_query_or_fragment(c, state);
        } else {
          char ch = static_cast<char>(c);
          encode_into(buffer, std::string_view(&ch, 1), EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (!begins_query_or_fragment(c, state) && c != -1) {
          // A space right before the query or the fragment is written "%20", so that the path
          // reads back the same once it is serialised (a space at the end would be trimmed).
          if (c == ' ' && (at(1) == '?' || at(1) == '#')) {
            std::get<1>(url_.path_) += "%20";
          } else {
            char ch = static_cast<char>(c);
            encode_into(std::get<1>(url_.path_), std::string_view(&ch, 1), EncodeSet::C0);
          }
        }
        break;

      case State::Query:
        if (c == '#' || c == -1) {
          encode_into(*url_.query_, buffer, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer.clear();
          if (c == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Fragment:
        if (c != -1) {
          char ch = static_cast<char>(c);
          encode_into(*url_.fragment_, std::string_view(&ch, 1), EncodeSet::Fragment);
        }
        break;
    }
    if (p_ >= static_cast<std::ptrdiff_t>(in_.size())) break;
  }
  return std::move(url_);
}

Result<Url> Url::parse(std::string_view input, const Url* base) {
  // Leading and trailing C0 controls and spaces go, then every tab and newline.
  std::size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string cleaned;
  cleaned.reserve(end - begin);
  for (char c : input.substr(begin, end - begin))
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;

  UrlParser parser(utf8::lossy(cleaned), base);
  auto url = parser.run();
  if (url && url->href().size() > std::numeric_limits<std::uint32_t>::max()) return failure(TOO_LONG);
  return url;
}

bool Url::is_special() const { return special_scheme(scheme_); }

HostKind Url::host_kind() const {
  if (!host_) return HostKind::None;
  switch (host_->index()) {
    case 0: return HostKind::Domain;
    case 1: return HostKind::Ipv4;
    case 2: return HostKind::Ipv6;
    case 3: return HostKind::Opaque;
    default: return HostKind::Empty;
  }
}

std::string Url::host() const { return host_ ? serialize_host(*host_) : std::string(); }

std::string Url::path() const {
  if (const auto* opaque = std::get_if<std::string>(&path_)) return *opaque;
  std::string out;
  for (const auto& segment : std::get<0>(path_)) out += "/" + segment;
  return out;
}

std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += "@";
    }
    out += serialize_host(*host_);
    if (port_) out += ":" + std::to_string(*port_);
  } else if (const auto* segs = std::get_if<std::vector<std::string>>(&path_);
             segs && segs->size() > 1 && (*segs)[0].empty()) {
    out += "/.";  // keeps "//" at the start of the path from reading as an authority
  }
  out += path();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    auto inner = Url::parse(path());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    std::string out = scheme_ + "://" + host();
    if (port_) out += ":" + std::to_string(*port_);
    return out;
  }
  return "null";
}

namespace form_urlencoded {

std::string serialize(const Pairs& pairs) {
  std::string out;
  auto encode = [&out](std::string_view text) {
    for (char ch : text) {
      if (ch == ' ') out += '+';
      else if (in_set(static_cast<unsigned char>(ch), EncodeSet::Form))
        percent_encode_byte(out, static_cast<unsigned char>(ch));
      else out += ch;
    }
  };
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i) out += '&';
    encode(pairs[i].first);
    out += '=';
    encode(pairs[i].second);
  }
  return out;
}

Pairs parse(std::string_view bytes) {
  Pairs out;
  auto decode = [](std::string_view s) {
    std::string plus(s);
    std::replace(plus.begin(), plus.end(), '+', ' ');
    return utf8::lossy(percent_decode(plus));
  };
  std::size_t start = 0;
  while (start <= bytes.size()) {
    std::size_t amp = bytes.find('&', start);
    if (amp == std::string_view::npos) amp = bytes.size();
    std::string_view piece = bytes.substr(start, amp - start);
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      std::string_view name = piece.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      out.emplace_back(decode(name), decode(value));
    }
    start = amp + 1;
  }
  return out;
}

}  // namespace form_urlencoded

bool is_https_or_loopback_http(const Url& url) {
  if (url.scheme() == "https") return true;
  if (url.scheme() != "http") return false;
  if (url.host_kind() == HostKind::Ipv4) return url.host().rfind("127.", 0) == 0;
  return url.host_kind() == HostKind::Ipv6 && url.host() == "[::1]";
}

std::string path_segment(std::string_view text) {
  const bool dots_only = text == "." || text == "..";
  std::string out;
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                       b == '_' || b == '~' || (b == '.' && !dots_only);
    if (plain) out += ch;
    else percent_encode_byte(out, b);
  }
  return out;
}

}  // namespace nuvrek
