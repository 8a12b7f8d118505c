// The application/x-www-form-urlencoded format.
#include <algorithm>

#include "common/utf8.hpp"
#include "net/detail/url_text.hpp"
#include "net/url.hpp"

namespace nuvrek::form_urlencoded {

using namespace url_detail;

// Turns name/value pairs into form text and back, with a space written as "+" and the other bytes
// of the form set percent-encoded.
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
    // The plus signs go first: "%2B" decodes to a real "+" afterwards, which the reverse order
    // would turn into a space.
    std::replace(plus.begin(), plus.end(), '+', ' ');
    return utf8::lossy(percent_decode(plus));
  };
  std::size_t start = 0;
  while (start <= bytes.size()) {
    std::size_t amp = bytes.find('&', start);
    if (amp == std::string_view::npos) amp = bytes.size();
    std::string_view piece = bytes.substr(start, amp - start);
    // Empty pieces, as in "a=1&&b=2" or an empty input, give no pair.
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      std::string_view name = piece.substr(0, eq);
      // Splits at the first "=" alone: "a=b=c" gives "a" and "b=c", and a bare "a" gets an empty
      // value.
      std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      out.emplace_back(decode(name), decode(value));
    }
    start = amp + 1;
  }
  return out;
}

}  // namespace nuvrek::form_urlencoded
