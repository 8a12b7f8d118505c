/*
 * Parses semantic versions and orders them by precedence. parse_semver cuts the text from the
 * right, build metadata first and then the pre-release, and reads three numbers from what is left.
 * compare_precedence builds on those checks: without leading zeros, the longer of two numeric
 * identifiers is the larger.
 */
#include "updates/version.hpp"

#include <algorithm>
#include <vector>

namespace nuvrek {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// Empty pieces are kept: "a..b" gives "a", "" and "b", which is how valid_identifiers notices
// doubled or trailing dots. The pieces are views into s, so its text must outlive them.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? s.size() - start : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// A dot-separated list of non-empty identifiers of [0-9A-Za-z-]; numeric ones without leading
// zeros when numbers_strict.
bool valid_identifiers(std::string_view s, bool numbers_strict) {
  if (s.empty()) return false;
  for (std::string_view part : split_dots(s)) {
    if (part.empty()) return false;
    for (char c : part) {
      const bool alnum = is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!alnum) return false;
    }
    // "0" passes and "01" fails, while "0a" passes because it is not all digits.
    if (numbers_strict && all_digits(part) && part.size() > 1 && part[0] == '0') return false;
  }
  return true;
}

// Numeric identifiers compare as numbers (by length first: no leading zeros) and sort before
// alphanumeric ones, which compare in ASCII order.
int compare_identifier(std::string_view a, std::string_view b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // "9" against "10" is decided by length, 1 before 2, where a text comparison would put "10"
    // first. No conversion takes place, so long identifiers can't overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (na != nb) return na ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int compare_number(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a == b ? 0 : 1); }

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  // The plus is looked for first because build metadata may itself contain hyphens: in "1.0.0+a-b"
  // a search for "-" would cut inside the metadata.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return fail("invalid build metadata in version " + std::string(text));
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return fail("invalid pre-release in version " + std::string(text));
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    const std::string_view num = i < 2 ? rest.substr(0, dot) : rest;
    // Nineteen digits reach at most 9999999999999999999, which still fits in 64 unsigned bits, so
    // the sum below can't overflow.
    if ((i < 2 && dot == std::string_view::npos) || num.empty() || num.size() > 19 ||
        (num.size() > 1 && num[0] == '0')) {
      return fail("invalid version " + std::string(text));
    }
    std::uint64_t n = 0;
    for (char c : num) {
      if (!is_digit(c)) return fail("invalid version " + std::string(text));
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    *parts[i] = n;
    if (i < 2) rest = rest.substr(dot + 1);
  }
  return v;
}

int compare_precedence(const SemVer& a, const SemVer& b) {
  if (int c = compare_number(a.major, b.major)) return c;
  if (int c = compare_number(a.minor, b.minor)) return c;
  if (int c = compare_number(a.patch, b.patch)) return c;
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  const auto pa = split_dots(a.pre), pb = split_dots(b.pre);
  for (std::size_t i = 0; i < std::min(pa.size(), pb.size()); ++i) {
    if (int c = compare_identifier(pa[i], pb[i])) return c;
  }
  // With the shared identifiers equal, the longer list is higher: "alpha" sorts before "alpha.1".
  return compare_number(pa.size(), pb.size());
}

}  // namespace nuvrek
