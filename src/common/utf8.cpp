/*
 * Decodes, checks, measures, trims and encodes UTF-8, with decode_at as the single place that
 * judges whether bytes are well formed. The other readers walk a text by adding the returned
 * length to their position, so that length must be at least 1 for them to finish. Bad input does
 * not stop lossy, code_points or utf16_length, while is_valid and trim stop at it.
 */
#include "common/utf8.hpp"

namespace nuvrek::utf8 {

// The caller guarantees at < s.size(), since the lead byte is read unchecked. E2 82 AC decodes as
// 0x2, then 0x82, then 0x20AC, each step shifting in six bits.
Sequence decode_at(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[at + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length;
  char32_t cp;
  // The range of the second byte; later bytes are 0x80..0xBF.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;  // no overlong forms
    if (lead == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return {};
  }
  for (std::size_t k = 1; k < length; ++k) {
    // A broken sequence reports just the k bytes that fitted, so the offending byte is decoded
    // anew: E2 82 41 gives one replacement of length 2, then "A".
    if (at + k >= s.size()) return {REPLACEMENT, k, false};
    const unsigned char b = byte(k);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return {REPLACEMENT, k, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, length, true};
}

bool is_valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Sequence seq = decode_at(s, i);
    if (!seq.valid) return false;
    i += seq.length;
  }
  return true;
}

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Sequence seq = decode_at(s, i);
    if (seq.valid) out.append(s.substr(i, seq.length));
    else out += REPLACEMENT_BYTES;
    i += seq.length;
  }
  return out;
}

std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const Sequence seq = decode_at(s, i);
    out.push_back(seq.code_point);
    i += seq.length;
  }
  return out;
}

std::size_t utf16_length(std::string_view s) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < s.size();) {
    const Sequence seq = decode_at(s, i);
    // Code points above U+FFFF take a surrogate pair in UTF-16, so U+1F600 counts as 2.
    units += seq.code_point > 0xFFFF ? 2 : 1;
    i += seq.length;
  }
  return units;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    const Sequence seq = decode_at(s, 0);
    if (!seq.valid || !is_white_space(seq.code_point)) break;
    s.remove_prefix(seq.length);
  }
  while (!s.empty()) {
    // The last sequence starts at most three continuation bytes before the end.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const Sequence seq = decode_at(s, start);
    // The sequence must end exactly at the end of the text. For 20 80 the walk back reaches the
    // space, whose length 1 leaves the stray 80 uncovered, so nothing is trimmed.
    if (!seq.valid || start + seq.length != s.size() || !is_white_space(seq.code_point)) break;
    s.remove_suffix(seq.length);
  }
  return s;
}

}  // namespace nuvrek::utf8
