#include "json/strict.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <system_error>
#include <utility>

#include "common/encoding.hpp"
#include "common/utf8.hpp"

namespace nuvrek::json {

// Takes the shortest digits that read back as the same double and places the decimal point itself.
// The result keeps a ".0" or an exponent, so a float can't be mistaken for an integer in an error
// text.
std::string float_text(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) return "NaN";
  std::string_view text(buf, static_cast<std::size_t>(end - buf));

  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  // The scientific form splits at 'e': 1.5e+00 gives the digits "15" and the exponent 0.
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view exp_text = text.substr(e + 1);
  // `std::from_chars` takes a leading minus but not a plus, so the plus has to go first.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // value = 0.digits x 10^kk
  const int k = kk - length;    // value = digits x 10^k
  // 100 has digits "1", kk 3 and k 2, so two zeros and ".0" follow: "100.0". 1.5 has kk 1 and k
  // -1, so the point falls inside the digits. 0.001 has kk -2, so two zeros go before the digit.
  // 1e16 has kk 17 and keeps its exponent, as does 1e-6 with kk -5.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

namespace detail {

std::string describe(const Scalar& s) {
  switch (s.kind) {
    case Scalar::Kind::Null: return "null";
    case Scalar::Kind::Bool: return s.boolean ? "boolean `true`" : "boolean `false`";
    case Scalar::Kind::Signed: return "integer `" + std::to_string(s.i) + "`";
    case Scalar::Kind::Unsigned: return "integer `" + std::to_string(s.u) + "`";
    case Scalar::Kind::Float: return "floating point `" + float_text(s.f) + "`";
    case Scalar::Kind::String: return "string " + debug_quoted(s.text);
  }
  return "value";
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

// A codec overrides only the shapes it accepts; these defaults refuse the rest in its own
// `expected()` words. A list codec given 5 fails with "invalid type: integer `5`, expected a
// sequence".
Status<> Codec::scalar(void*, const Scalar& s) const { return fail(invalid_type(describe(s), expected())); }
Result<std::unique_ptr<Frame>> Codec::object(void*) const { return fail(invalid_type("map", expected())); }
Result<std::unique_ptr<Frame>> Codec::array(void*) const { return fail(invalid_type("sequence", expected())); }

// Only object frames override this, since array elements come without keys.
Status<> Frame::key(std::string_view) { return fail("unexpected key"); }

// --- built-in kinds ---

template <typename T>
std::string BasicCodec<T>::expected() const {
  if constexpr (std::is_same_v<T, std::string>) return "a string";
  else if constexpr (std::is_same_v<T, std::filesystem::path>) return "path string";
  else if constexpr (std::is_same_v<T, bool>) return "a boolean";
  else return "f64";
}

// Refusals go to the base `Codec::scalar`, which builds the wrong-type text, and the target keeps
// its old value. Only double accepts more than one kind: integers are converted, and may be
// rounded above 2^53.
template <typename T>
Status<> BasicCodec<T>::scalar(void* target, const Scalar& s) const {
  T& out = *static_cast<T*>(target);
  if constexpr (std::is_same_v<T, double>) {
    switch (s.kind) {
      case Scalar::Kind::Float: out = s.f; return Ok{};
      case Scalar::Kind::Signed: out = static_cast<double>(s.i); return Ok{};
      case Scalar::Kind::Unsigned: out = static_cast<double>(s.u); return Ok{};
      default: return Codec::scalar(target, s);
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    if (s.kind != Scalar::Kind::Bool) return Codec::scalar(target, s);
    out = s.boolean;
    return Ok{};
  } else {
    if (s.kind != Scalar::Kind::String) return Codec::scalar(target, s);
    // `s.text` is only a view of the caller's string, so the target takes its own copy.
    out = T(std::string(s.text));
    return Ok{};
  }
}

template <typename T>
OrderedValue BasicCodec<T>::write(const void* source, WriteContext& ctx) const {
  const T& value = *static_cast<const T*>(source);
  if constexpr (std::is_same_v<T, std::filesystem::path>) {
    // Writing goes on after a bad path, so `ctx.error` is the only sign that the result is
    // unusable. The first failure is kept.
    if (!utf8::is_valid(value.native()) && !ctx.error) ctx.error = "path contains invalid UTF-8 characters";
    return OrderedValue(value.native());
  } else {
    return OrderedValue(value);
  }
}

// The member definitions are in this file alone and the header declares these four `extern`, so a
// further type for `BasicCodec` needs its own line here and there.
template class BasicCodec<std::string>;
template class BasicCodec<std::filesystem::path>;
template class BasicCodec<bool>;
template class BasicCodec<double>;

Status<> read_integer(const Scalar& s, bool is_signed, std::int64_t min, std::uint64_t max, std::string_view expected,
                      std::int64_t& out_signed, std::uint64_t& out_unsigned) {
  const auto invalid_value = [&] {
    return fail("invalid value: " + describe(s) + ", expected " + std::string(expected));
  };
  if (s.kind == Scalar::Kind::Signed) {
    if (is_signed) {
      if (s.i < min || (s.i > 0 && static_cast<std::uint64_t>(s.i) > max)) return invalid_value();
      out_signed = s.i;
      return Ok{};
    }
    if (s.i < 0 || static_cast<std::uint64_t>(s.i) > max) return invalid_value();
    out_unsigned = static_cast<std::uint64_t>(s.i);
    return Ok{};
  }
  if (s.kind == Scalar::Kind::Unsigned) {
    if (s.u > max) return invalid_value();
    if (is_signed) out_signed = static_cast<std::int64_t>(s.u);
    else out_unsigned = s.u;
    return Ok{};
  }
  return fail(invalid_type(describe(s), expected));
}

// --- any value ---

namespace {

// Builds a tree of any shape. Each frame hands out `value_codec()` again for its members, so
// nesting needs no further code here.
class ValueCodec final : public Codec {
  class ObjectFrame final : public Frame {
   public:
    explicit ObjectFrame(Value* v) : v_(v) {}
    Status<> key(std::string_view key) override {
      // Creates the member at once, and the slot points at it until its value has been read.
      pending_ = &(*v_)[std::string(key)];
      *pending_ = nullptr;  // a repeated key keeps the later value
      return Ok{};
    }
    Result<Slot> next() override { return Slot{&value_codec(), pending_}; }
    Status<> end() override { return Ok{}; }

   private:
    Value* v_;
    Value* pending_ = nullptr;
  };
  class ArrayFrame final : public Frame {
   public:
    explicit ArrayFrame(Value* v) : v_(v) {}
    Result<Slot> next() override {
      // The null is a placeholder that the element's value overwrites. A later `push_back` may
      // move the elements, but by then this one is complete and its slot is no longer used.
      v_->push_back(nullptr);
      return Slot{&value_codec(), &v_->back()};
    }
    Status<> end() override { return Ok{}; }

   private:
    Value* v_;
  };

 public:
  std::string expected() const override { return "any valid JSON value"; }
  Status<> scalar(void* target, const Scalar& s) const override {
    Value& v = *static_cast<Value*>(target);
    switch (s.kind) {
      case Scalar::Kind::Null: v = nullptr; break;
      case Scalar::Kind::Bool: v = s.boolean; break;
      case Scalar::Kind::Signed: v = s.i; break;
      case Scalar::Kind::Unsigned: v = s.u; break;
      case Scalar::Kind::Float: v = s.f; break;
      case Scalar::Kind::String: v = std::string(s.text); break;
    }
    return Ok{};
  }
  Result<std::unique_ptr<Frame>> object(void* target) const override {
    auto* v = static_cast<Value*>(target);
    *v = Value::object();
    return std::unique_ptr<Frame>(std::make_unique<ObjectFrame>(v));
  }
  Result<std::unique_ptr<Frame>> array(void* target) const override {
    auto* v = static_cast<Value*>(target);
    *v = Value::array();
    return std::unique_ptr<Frame>(std::make_unique<ArrayFrame>(v));
  }
  OrderedValue write(const void* source, WriteContext&) const override {
    return OrderedValue(*static_cast<const Value*>(source));
  }
};

// Reads and drops whatever value it is given.
class SkipFrame final : public Frame {
 public:
  // Duplicate keys aren't noticed here, and the empty slot from `next` makes nested containers
  // open another `SkipFrame`, so a whole subtree is dropped.
  Status<> key(std::string_view) override { return Ok{}; }
  Result<Slot> next() override { return Slot{}; }
  Status<> end() override { return Ok{}; }
};

}  // namespace

// The one instance lives until the program ends, which lets `make_codec` wrap its address in a
// `CodecPtr` that owns nothing.
const Codec& value_codec() {
  static const ValueCodec codec;
  return codec;
}

// --- records ---

void RecordCodec::add(FieldInfo field) { fields_.push_back(std::move(field)); }
// Without this call `min_elements()` is the number of fields, so an array form has to give them
// all. A lower number lets trailing fields that aren't Required be left out.
void RecordCodec::set_min_elements(std::size_t n) { min_elements_ = n; }

// The pointer leads into `fields_` and stays valid only until the next `add`. `RecordObjectFrame`
// also relies on it to work out the field's index.
const FieldInfo* RecordCodec::find(std::string_view key) const {
  for (const auto& f : fields_)
    if (f.key == key) return &f;
  return nullptr;
}

namespace {

// An open record, object or array form.
class RecordFrame : public Frame {
 protected:
  RecordFrame(const RecordCodec* rc, void* record) : rc_(rc), record_(record) {}
  // A field that was not given: no value, its default, or a failure.
  Status<> complete_absent(const FieldInfo& f) {
    // Optional fields get a null scalar, which `OptionalCodec` turns into an empty optional;
    // another codec may refuse the null, and that failure is passed on.
    switch (f.presence) {
      case Presence::Required: return fail("missing field `" + f.key + "`");
      case Presence::Optional: return f.codec->scalar(f.access(record_), Scalar{});  // null: no value
      case Presence::Defaulted: f.set_default(record_); return Ok{};
    }
    return Ok{};
  }
  const RecordCodec* rc_;
  void* record_;
};

// The object form of a record: members may come in any order, and `seen_` holds one flag per
// field, in the order of `fields()`.
class RecordObjectFrame final : public RecordFrame {
 public:
  RecordObjectFrame(const RecordCodec* rc, void* record) : RecordFrame(rc, record), seen_(rc->fields().size(), false) {}
  Status<> key(std::string_view key) override {
    const FieldInfo* f = rc_->find(key);
    // An unknown key isn't an error. The empty slot makes the handler check the value's syntax and
    // drop it.
    if (!f) {
      pending_ = Slot{};
      return Ok{};
    }
    const auto index = static_cast<std::size_t>(f - rc_->fields().data());
    // A record refuses a repeated field, whereas a map or a free value keeps the later one.
    if (seen_[index]) return fail("duplicate field `" + f->key + "`");
    seen_[index] = true;
    pending_ = Slot{f->codec.get(), f->access(record_)};
    return Ok{};
  }
  Result<Slot> next() override { return pending_; }
  // Absent fields are completed only now, since any key could still have come before the closing
  // bracket. With several Required fields missing, the first in field order is named.
  Status<> end() override {
    const auto& fields = rc_->fields();
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (auto st = seen_[i] ? Status<>(Ok{}) : complete_absent(fields[i]); !st) return st;
    return Ok{};
  }

 private:
  std::vector<bool> seen_;
  Slot pending_;
};

// The array form of a record: elements are matched to fields by position alone, so the order of
// the `add` calls is part of the format.
class RecordArrayFrame final : public RecordFrame {
 public:
  RecordArrayFrame(const RecordCodec* rc, void* record) : RecordFrame(rc, record) {}
  Result<Slot> next() override {
    const auto& fields = rc_->fields();
    // One element too many fails before its value is looked at.
    if (given_ >= fields.size()) return fail("trailing characters");
    const FieldInfo& f = fields[given_++];
    return Slot{f.codec.get(), f.access(record_)};
  }
  Status<> end() override {
    const auto& fields = rc_->fields();
    const auto short_array = [&] {
      return fail("invalid length " + std::to_string(given_) + ", expected " + rc_->expected() + " with " +
                  std::to_string(fields.size()) + " elements");
    };
    // With three fields, a minimum of 2 and a Defaulted third, two elements are enough and the
    // third field gets its default. One element fails with "invalid length 1". A Required field
    // beyond the minimum still fails in the loop below.
    if (given_ < rc_->min_elements()) return short_array();
    for (std::size_t i = given_; i < fields.size(); ++i) {
      if (fields[i].presence == Presence::Required) return short_array();
      if (auto st = complete_absent(fields[i]); !st) return st;
    }
    return Ok{};
  }

 private:
  std::size_t given_ = 0;
};

}  // namespace

Result<std::unique_ptr<Frame>> RecordCodec::object(void* target) const {
  // Clearing first keeps values from an earlier use of the target from surviving next to the new
  // ones.
  clear(target);
  return std::unique_ptr<Frame>(std::make_unique<RecordObjectFrame>(this, target));
}
Result<std::unique_ptr<Frame>> RecordCodec::array(void* target) const {
  // Refused before `clear`, so the target is left as it was.
  if (objects_only_) return fail(invalid_type("sequence", expected()));
  clear(target);
  return std::unique_ptr<Frame>(std::make_unique<RecordArrayFrame>(this, target));
}
// Writes every field in the order it was added. Nothing is left out: an empty optional is written
// as null.
OrderedValue RecordCodec::write(const void* source, WriteContext& ctx) const {
  OrderedValue out = OrderedValue::object();
  for (const auto& f : fields_) out[f.key] = f.codec->write(f.caccess(source), ctx);
  return out;
}

// --- the reader ---

namespace {

// Line and column of the last byte the parser has taken from the input, and enough of the
// token structure to tell where a number starts.
struct Tracker {
  std::size_t consumed = 0;
  std::size_t line = 1, column = 0;
  // The position before the last byte, for errors on numbers, which the parser can only end by
  // reading one byte further.
  std::size_t prev_line = 1, prev_column = 0;
  unsigned char last = 0;
  // Index 1 is the newer byte. `syntax_text` looks for a comma followed by a closing bracket here.
  unsigned char significant[2] = {0, 0};  // the last two bytes other than white space
  bool in_string = false, escaped = false;
  bool in_token = false;  // the last byte belongs to a number or a literal
  // The number the parser is about to report was beyond the range of a double (and was handed
  // to the parser as 0; see TrackingIterator).
  bool overflowed = false;

  void take(unsigned char c) {
    ++consumed;
    prev_line = line;
    prev_column = column;
    last = c;
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      significant[0] = significant[1];
      significant[1] = c;
    }
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
      in_token = false;
    } else {
      in_token = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
                 c == '-';
    }
  }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the JSON number at the start of [p, end) when it is well formed and beyond the
// range of a double; 0 otherwise (in range, or not a number: the parser then reports it).
std::size_t overflowing_number(const char* p, const char* end) {
  const char* q = p;
  if (q < end && *q == '-') ++q;
  if (q == end || !is_digit(*q)) return 0;
  // The decimal exponent of the first significant digit before the exponent part, to tell a
  // number too large from one too small (which reads as 0); none when every digit is 0.
  long long magnitude = 0;
  bool significant = false;
  // JSON allows no digit after a leading zero. For 0123 the scan stops after the 0, which is in
  // range, and the parser is left to refuse the rest.
  if (*q == '0') {
    ++q;
  } else {
    const char* first = q;
    while (q < end && is_digit(*q)) ++q;
    // 123 gives magnitude 2, the exponent of its first digit.
    magnitude = (q - first) - 1;
    significant = true;
  }
  if (q < end && *q == '.') {
    ++q;
    if (q == end || !is_digit(*q)) return 0;
    for (long long place = 1; q < end && is_digit(*q); ++q, ++place) {
      if (!significant && *q != '0') {
        significant = true;
        // 0.001 gives -3, as its first digit other than 0 is in the third place.
        magnitude = -place;
      }
    }
  }
  long long exponent = 0;
  if (q < end && (*q == 'e' || *q == 'E')) {
    ++q;
    bool negative = false;
    if (q < end && (*q == '+' || *q == '-')) negative = *q++ == '-';
    if (q == end || !is_digit(*q)) return 0;
    // The cap keeps a very long exponent from overflowing `exponent` and is still far beyond the
    // range of a double.
    for (; q < end && is_digit(*q); ++q) exponent = std::min<long long>(exponent * 10 + (*q - '0'), 1LL << 40);
    if (negative) exponent = -exponent;
  }
  double value = 0;
  const auto [stop, error] = std::from_chars(p, q, value);
  if (stop != q || error != std::errc::result_out_of_range) return 0;
  // `from_chars` gives the same error for too large and too small, so the sign of the total
  // exponent decides. 1e400 totals 400 and returns its length, 5; 1e-400 totals -400 and returns
  // 0.
  return significant && magnitude + exponent > 0 ? static_cast<std::size_t>(q - p) : 0;
}

// Feeds the parser byte by byte and counts what it has taken.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // A number beyond the range of a double is handed to the parser as "0", with the tracker's
  // `overflowed` set: the reader then fails it where it is read, and a value that is skipped is
  // read for its syntax only, whatever its magnitude. (Left to the parser, such a number ends the
  // parse wherever it stands.) The tracker counts the bytes of the input, not what the parser saw.
  TrackingIterator(const char* p, const char* end, Tracker* t) : p_(p), end_(end), t_(t) {}
  reference operator*() const {
    // The look-ahead runs once per position, however often the parser reads it. It relies on the
    // tracker having taken all earlier bytes, or text inside a string could pass for a number.
    if (examined_ != p_) {
      examined_ = p_;
      number_end_ = nullptr;
      if (!t_->in_string && !t_->in_token && (*p_ == '-' || is_digit(*p_))) {
        if (const std::size_t length = overflowing_number(p_, end_)) {
          number_end_ = p_ + length;
          t_->overflowed = true;
        }
      }
    }
    static constexpr char ZERO = '0';
    return number_end_ ? ZERO : *p_;
  }
  TrackingIterator& operator++() {
    // Steps over the whole number at once, so for "1e400," the parser sees "0,", while the tracker
    // still counts all five bytes of the number. The jump depends on `operator*` having been
    // called at this position.
    if (examined_ == p_ && number_end_) {
      for (; p_ < number_end_; ++p_) t_->take(static_cast<unsigned char>(*p_));
      number_end_ = nullptr;
      return *this;
    }
    t_->take(static_cast<unsigned char>(*p_));
    ++p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  bool operator==(const TrackingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const TrackingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_;
  const char* end_;
  Tracker* t_;
  mutable const char* examined_ = nullptr;    // the position operator* last looked at
  mutable const char* number_end_ = nullptr;  // set: an overflowing number runs to here
};

// The reader's own wording for what the parser refused.
std::string syntax_text(const std::string& what, const Tracker* t) {
  std::string detail = what;
  std::string context;
  static constexpr std::string_view marker = "syntax error while parsing ";
  if (auto i = what.find(marker); i != std::string::npos) {
    std::string rest = what.substr(i + marker.size());
    if (auto dash = rest.find(" - "); dash != std::string::npos) {
      context = rest.substr(0, dash);
      detail = rest.substr(dash + 3);
    } else {
      detail = rest;
    }
  } else if (auto colon = what.find("] "); colon != std::string::npos) {
    detail = what.substr(colon + 2);
  }
  // The parser quotes what it last read; that may be part of a secret, so it is left out. The
  // quote may hold anything, "; expected " too: only a closing "'; expected " followed by one of
  // the parser's own token names to the end is kept.
  if (auto lr = detail.find("; last read: '"); lr != std::string::npos) {
    static constexpr std::string_view TOKEN_NAMES[] = {"true literal",
                                                       "false literal",
                                                       "null literal",
                                                       "string literal",
                                                       "number literal",
                                                       "'['",
                                                       "'{'",
                                                       "']'",
                                                       "'}'",
                                                       "':'",
                                                       "','",
                                                       "<parse error>",
                                                       "end of input",
                                                       "'[', '{', or a literal",
                                                       "unknown token"};
    static constexpr std::string_view EXPECTED = "'; expected ";
    std::string kept;
    for (auto at = detail.rfind(EXPECTED); at != std::string::npos && at > lr; at = detail.rfind(EXPECTED, at - 1)) {
      const std::string_view name = std::string_view(detail).substr(at + EXPECTED.size());
      if (std::find(std::begin(TOKEN_NAMES), std::end(TOKEN_NAMES), name) != std::end(TOKEN_NAMES)) {
        kept = "; expected " + std::string(name);
        break;
      }
    }
    detail.erase(lr);
    detail += kept;
  }
  if (context == "value" && detail.ends_with("expected end of input")) return "trailing characters";
  if (t && (t->significant[1] == ']' || t->significant[1] == '}') && t->significant[0] == ',' &&
      detail.starts_with("unexpected '"))
    return "trailing comma";
  return detail;
}

class Handler {
 public:
  Handler(const Codec& codec, void* target, Tracker* tracker) : root_{&codec, target}, tracker_(tracker) {}

  // nlohmann SAX interface
  bool null() { return scalar(Scalar{}); }
  bool boolean(bool b) {
    Scalar s;
    s.kind = Scalar::Kind::Bool;
    s.boolean = b;
    return scalar(s);
  }
  bool number_integer(std::int64_t i) {
    Scalar s;
    s.kind = Scalar::Kind::Signed;
    s.i = i;
    return scalar(s, true);
  }
  bool number_unsigned(std::uint64_t u) {
    Scalar s;
    s.kind = Scalar::Kind::Unsigned;
    s.u = u;
    return scalar(s, true);
  }
  bool number_float(double f, const std::string&) {
    // A walked value can hold an infinity or NaN; neither can be written as JSON.
    if (!std::isfinite(f)) return failed("number out of range", true);
    Scalar s;
    s.kind = Scalar::Kind::Float;
    s.f = f;
    return scalar(s, true);
  }
  bool string(std::string& text) {
    Scalar s;
    s.kind = Scalar::Kind::String;
    s.text = text;
    return scalar(s);
  }
  bool binary(std::vector<std::uint8_t>&) { return failed("unexpected binary value"); }
  bool start_object(std::size_t) { return begin(true); }
  bool start_array(std::size_t) { return begin(false); }
  bool key(const std::string& k) { return check(stack_.back()->key(k)); }
  bool end_object() { return end(); }
  bool end_array() { return end(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // 406 is nlohmann's own id for a number out of range.
    if (ex.id == 406) return failed("number out of range", true);  // beyond the range of a double
    return failed(syntax_text(ex.what(), tracker_));
  }

  std::optional<std::string> error;

 private:
  bool scalar(const Scalar& s, bool number = false) {
    // The flag is taken and reset before anything can return, so an overflow in a skipped value
    // can't be blamed on a later number.
    const bool overflowed = number && tracker_ && std::exchange(tracker_->overflowed, false);
    auto slot = take_slot();
    if (!slot) return check(Status<>(fail(std::move(slot).error())), number);
    if (!slot->codec) return true;  // skipped: read for its syntax only
    if (overflowed) return failed("number out of range", true);
    return check(slot->codec->scalar(slot->target, s), number);
  }
  bool begin(bool object) {
    // Skipped containers count as well, so unknown keys can't be used to nest deeper. The deepest
    // level allowed is `DEPTH_LIMIT` - 1.
    if (++depth_ >= DEPTH_LIMIT) return failed("recursion limit exceeded");
    auto slot = take_slot();
    if (!slot) return failed(std::move(slot).error());
    if (!slot->codec) {
      // A skipped container still needs a frame of its own, because `end` pops one for every
      // closing bracket.
      stack_.push_back(std::make_unique<SkipFrame>());
      return true;
    }
    auto frame = object ? slot->codec->object(slot->target) : slot->codec->array(slot->target);
    if (!frame) return failed(std::move(frame).error());
    stack_.push_back(std::move(frame).value());
    return true;
  }
  bool end() {
    --depth_;
    // The frame finishes before it is popped, as this is where a record fills in or reports its
    // absent fields.
    auto st = stack_.back()->end();
    stack_.pop_back();
    return check(st);
  }
  Result<Slot> take_slot() {
    // With no frame open, the value is the document itself.
    if (stack_.empty()) return root_;
    return stack_.back()->next();
  }
  bool check(const Status<>& st, bool number = false) {
    if (st) return true;
    return failed(st.error(), number);
  }
  bool failed(std::string text, bool number = false) {
    // The first failure wins, as later ones may only follow from it.
    if (error) return false;
    if (tracker_) {
      std::size_t line = tracker_->line, column = tracker_->column;
      // After a number the parser has looked at one byte beyond it.
      if (number && !(tracker_->last >= '0' && tracker_->last <= '9')) {
        line = tracker_->prev_line;
        column = tracker_->prev_column;
      }
      text += " at line " + std::to_string(line) + " column " + std::to_string(column);
    }
    error = std::move(text);
    return false;
  }

  Slot root_;
  Tracker* tracker_;
  std::vector<std::unique_ptr<Frame>> stack_;
  int depth_ = 0;

  // `walk_value` needs the private `failed` for kinds that JSON text doesn't have.
  friend bool walk_value(Handler& h, const Value& v);
};

bool walk_value(Handler& h, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return h.null();
    case Value::value_t::boolean: return h.boolean(v.get<bool>());
    case Value::value_t::number_integer: return h.number_integer(v.get<std::int64_t>());
    case Value::value_t::number_unsigned: return h.number_unsigned(v.get<std::uint64_t>());
    case Value::value_t::number_float: return h.number_float(v.get<double>(), std::string());
    case Value::value_t::string: {
      // `Handler::string` takes a reference and keeps a view of it during the call, so the copy
      // has to be a named local.
      std::string s = v.get<std::string>();
      return h.string(s);
    }
    case Value::value_t::object: {
      if (!h.start_object(v.size())) return false;
      for (const auto& [k, member] : v.items()) {
        if (!h.key(k) || !walk_value(h, member)) return false;
      }
      return h.end_object();
    }
    case Value::value_t::array: {
      if (!h.start_array(v.size())) return false;
      for (const auto& element : v)
        if (!walk_value(h, element)) return false;
      return h.end_array();
    }
    default: return h.failed("unexpected binary value");
  }
}

}  // namespace

Status<> parse(std::string_view text, const Codec& codec, void* target) {
  Tracker tracker;
  Handler handler(codec, target, &tracker);
  // Checked up front because nlohmann's parser would accept the mark and skip it.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("unexpected byte-order mark at line 1 column 1");
  const char* end = text.data() + text.size();
  const TrackingIterator first(text.data(), end, &tracker), last(end, end, &tracker);
  // The last two arguments refuse text after the value and refuse comments.
  const bool ok = nlohmann::json::sax_parse(first, last, &handler, nlohmann::json::input_format_t::json, true, false);
  if (!ok || handler.error) return fail(handler.error ? *handler.error : std::string("invalid JSON"));
  // The parser takes a NUL byte for the end of the input; anything from there on is text
  // after the value.
  if (tracker.consumed < text.size() || (tracker.consumed > 0 && tracker.last == '\0'))
    return fail("trailing characters at line " + std::to_string(tracker.line) + " column " +
                std::to_string(tracker.column));
  return Ok{};
}

// As with `parse`, values are stored while reading goes on, so after a failure the target may be
// partly filled.
Status<> walk(const Value& value, const Codec& codec, void* target) {
  Handler handler(codec, target, nullptr);
  if (!walk_value(handler, value) || handler.error)
    return fail(handler.error ? *handler.error : std::string("invalid value"));
  return Ok{};
}

}  // namespace detail

Result<Value> parse_value(std::string_view text) {
  Value out;
  NUVREK_TRY_STATUS(detail::parse(text, detail::value_codec(), &out));
  return out;
}

// nlohmann throws on strings that aren't valid UTF-8. The exception becomes a failed result,
// without its "[json.exception...] " prefix.
Result<std::string> dump(const OrderedValue& value, int indent) {
  try {
    return value.dump(indent);
  } catch (const nlohmann::json::exception& e) {
    std::string what = e.what();
    if (auto i = what.find("] "); i != std::string::npos) what = what.substr(i + 2);
    return fail(what);
  }
}

}  // namespace nuvrek::json
