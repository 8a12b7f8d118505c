#include "net/detail/idna.hpp"

#include <idn2.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "common/utf8.hpp"
#include "net/detail/url_text.hpp"

namespace nuvrek::url_detail {

namespace {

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
      char c = ascii_lower(in[pos++]);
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

}  // namespace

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
    for (char c : label) lowered += ascii ? ascii_lower(c) : c;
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

}  // namespace nuvrek::url_detail
