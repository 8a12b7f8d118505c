#include "net/detail/idna.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/text.hpp"
#include "common/utf8.hpp"
#include "net/detail/url_text.hpp"

namespace nuvrek::url_detail {

namespace {

// UTS #46 processing as domain to ASCII asks for it: non-transitional, CheckBidi and
// CheckJoiners on; CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off. ICU applies STD3
// only when asked but always checks hyphens and lengths, so those errors are ignored.
constexpr std::uint32_t ICU_OPTIONS =
    UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ;
constexpr std::uint32_t UNCHECKED_ERRORS = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                           UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                           UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

const UIDNA* uts46() {
  static const std::unique_ptr<UIDNA, decltype(&uidna_close)> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(ICU_OPTIONS, &status);
    if (U_FAILURE(status)) opened = nullptr;  // ICU's data is missing: every name fails
    return std::unique_ptr<UIDNA, decltype(&uidna_close)>(opened, &uidna_close);
  }();
  return idna.get();
}

// Mapping changes of the UTS #46 table since Unicode 15.0, the version of Debian 12's ICU (72):
// code points that are now mapped (to one code point) or ignored (to 0) where that table still
// refuses them or maps them elsewhere. A newer ICU maps them the same way itself, so applying
// them first is harmless there.
struct Remap {
  char32_t from;
  char32_t to;
};
constexpr std::array<Remap, 33> REMAPS{{
    {0x04C0, 0x04CF},   {0x115F, 0},       {0x1160, 0},       {0x17B4, 0},  {0x17B5, 0},       {0x180E, 0},
    {0x1E9E, 0x00DF},   {0x2061, 0},       {0x2062, 0},       {0x2063, 0},  {0x206A, 0},       {0x206B, 0},
    {0x206C, 0},        {0x206D, 0},       {0x206E, 0},       {0x206F, 0},  {0x2132, 0x214E},  {0x2183, 0x2184},
    {0x3164, 0},        {0xFFA0, 0},       {0x1D173, 0},      {0x1D174, 0}, {0x1D175, 0},      {0x1D176, 0},
    {0x1D177, 0},       {0x1D178, 0},      {0x1D179, 0},      {0x1D17A, 0}, {0x2F868, 0x36FC}, {0x2F874, 0x5F53},
    {0x2F91F, 0x243AB}, {0x2F95F, 0x7AEE}, {0x2F9BF, 0x45D7},
}};
// Georgian capital letters U+10A0..U+10C5 now map to their small forms U+2D00..U+2D25.
constexpr char32_t GEORGIAN_CAPITALS_FIRST = 0x10A0, GEORGIAN_CAPITALS_LAST = 0x10C5, GEORGIAN_SMALL_FIRST = 0x2D00;

std::string with_newer_mappings(std::string_view domain) {
  std::string out;
  out.reserve(domain.size());
  for (char32_t c : utf8::code_points(domain)) {
    if (c >= GEORGIAN_CAPITALS_FIRST && c <= GEORGIAN_CAPITALS_LAST) {
      c = GEORGIAN_SMALL_FIRST + (c - GEORGIAN_CAPITALS_FIRST);
    } else if (auto it = std::lower_bound(REMAPS.begin(), REMAPS.end(), c,
                                          [](const Remap& r, char32_t v) { return r.from < v; });
               it != REMAPS.end() && it->from == c) {
      if (it->to == 0) continue;
      c = it->to;
    }
    utf8::append(out, c);
  }
  return out;
}

using Convert = decltype(&uidna_nameToASCII_UTF8);

// One ICU conversion of the whole name; nullopt when ICU found an error domain to ASCII checks.
std::optional<std::string> convert(Convert function, std::string_view name) {
  const UIDNA* idna = uts46();
  // ICU counts in int32_t, the name and what it writes alike.
  if (!idna || name.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4)) return std::nullopt;
  std::string out(name.size() * 4 + 64, '\0');
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = function(idna, name.data(), static_cast<int32_t>(name.size()), out.data(),
                              static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    if ((info.errors & ~UNCHECKED_ERRORS) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
}

// With CheckHyphens off, UTS #46 refuses a label that begins with "xn--" once decoded; ICU
// reports that only as a hyphen in the third and fourth places, which domain to ASCII ignores.
bool decodes_to_ace_prefix(std::string_view name) {
  auto unicode = convert(&uidna_nameToUnicodeUTF8, name);
  if (!unicode) return true;
  const auto labels = split_dots(*unicode);
  return std::any_of(labels.begin(), labels.end(), [](std::string_view label) { return label.starts_with("xn--"); });
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  // An ASCII domain stays as written, in lower case, whatever ToASCII would say of it: names
  // such as "xn--" or "a.xn--pokxncvks" are in use and read back the same.
  if (std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return ascii_lower(domain);
  }
  const std::string name = with_newer_mappings(domain);
  auto ascii = convert(&uidna_nameToASCII_UTF8, name);
  if (!ascii) return failure(BAD_IDN);
  // Such a label's A-label holds "xn--" among its basic code points, so it begins "xn--xn--".
  if (ascii->find("xn--xn--") != std::string::npos && decodes_to_ace_prefix(name)) return failure(BAD_IDN);
  return std::move(*ascii);
}

}  // namespace nuvrek::url_detail
