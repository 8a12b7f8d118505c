#pragma once
// Strict JSON reading into plain records, and writing records back in declared key order.
//
// Every record the launcher reads from a file or a peer goes through this reader. It is
// stricter than nlohmann's DOM parser:
//   - one JSON value, then only white space (space, tab, LF, CR); a byte-order mark is refused;
//   - at most 127 levels of nested arrays and objects (the 128th fails);
//   - a record is an object with its keys in any order (unknown keys are skipped with whatever
//     value they hold; a repeated field key fails), or an array of its field values in
//     declared order;
//   - a missing required field, a value of the wrong JSON type, an integer out of range or with
//     a fraction/exponent (5.0, 1e3) fails the whole read; there is no partial result.
// Failure texts read like "missing field `issuer` at line 3 column 1",
// "duplicate field `issuer` at ...", "invalid type: integer `5`, expected a string at ...",
// "invalid length 2, expected struct LauncherConfig with 5 elements at ...". The position is
// where the reader stopped: the line (from 1) and the number of bytes of that line up to and
// including the last byte read (0 at the start of a line).
// Note: a wrong-type text quotes the offending value (`string "abc"`), as such texts do.
//
// Usage:
//
//   struct FileEntry { std::string path; std::uint64_t size = 0; std::string sha256;
//                      std::vector<std::string> chunks; };
//   struct Manifest { std::string version; std::optional<std::uint64_t> build;
//                     std::vector<FileEntry> files; };
//
//   const json::Record<FileEntry>& file_entry_record() {
//     static const auto r = json::Record<FileEntry>("FileEntry")
//                               .required("path", &FileEntry::path)
//                               .required("size", &FileEntry::size)
//                               .required("sha256", &FileEntry::sha256)
//                               .required("chunks", &FileEntry::chunks);
//     return r;
//   }
//   const json::Record<Manifest>& manifest_record() {
//     static const auto r = json::Record<Manifest>("Manifest")
//                               .required("version", &Manifest::version)
//                               .optional("build", &Manifest::build)  // null or absent: no value
//                               // a field whose type holds records names their Record:
//                               .required("files", &Manifest::files, file_entry_record());
//     return r;
//   }
//
//   Result<Manifest> m = json::read(body, manifest_record());
//   if (!m) return fail("bad manifest: " + m.error());
//
//   std::string text = json::to_value(*m, manifest_record()).dump();   // keys in declared order
//
// Presence kinds:
//   required(key, &T::m)              absent key fails ("missing field `key`"); null fails
//   optional(key, &T::m)              m is std::optional<X>: absent or null -> no value
//   defaulted(key, &T::m, fallback)   absent -> fallback (a value, or a function giving one);
//                                     null fails
// Array form: by default the array must hold exactly one element per field. min_elements(n)
// lets it stop after n elements; the fields left out must be optional or defaulted and take
// no value or their default. More elements than fields fail as a syntax error.
//
// Field types (X may nest): std::string; any integer type (range-checked: "expected i64",
// "expected u64", ...); bool; double (any JSON number); std::filesystem::path (a string,
// taken byte for byte; expected "path string"); json::Value (any JSON value, kept as read);
// std::optional<X>; std::vector<X> (a JSON array, "a sequence"); std::map<std::string, X>
// (a JSON object, "a map"; a repeated key keeps the later value); and records, whose
// Record is passed as the last argument of required/optional/defaulted.
//
// Reading a generic value (pass-through replies): json::read_value(text) gives a json::Value
// with the same syntax rules (no BOM, no trailing text, depth limit); objects keep the last
// value of a repeated key and list their members in ascending byte order of their keys.
// Reading an already parsed value (e.g. command arguments): json::from_value(value, record);
// its texts carry no position.
#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace nuvrek::json {

using Value = nlohmann::json;                // generic value; objects sorted by key
using OrderedValue = nlohmann::ordered_json; // what the writers produce: keys in declared order

// Nested arrays and objects deeper than this many levels minus one are refused.
inline constexpr int DEPTH_LIMIT = 128;

template <typename T>
class Record;

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool is_utf8(std::string_view s);

// A floating-point number as wrong-type texts show it ("floating point `{}`"): the shortest digits
// that read back as the same number, in plain notation with a decimal point from 1e-5 up to below
// 1e16 ("5.0", "0.00001", "1000000000000000.0"), otherwise with an exponent and no "+" ("1e16",
// "1.5e-7").
std::string float_text(double value);

// ---------------------------------------------------------------------------------------------
// Internals shared by the templates below. Not for direct use.
namespace detail {

struct Scalar {
  enum class Kind { Null, Bool, Signed, Unsigned, Float, String };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0;
  std::string_view text;  // the string's value
};

// "integer `5`", "string \"a\"", "null", "map", ... as a wrong-type text names a value.
std::string describe(const Scalar& s);
std::string invalid_type(std::string_view found, std::string_view expected);

// Set while writing when a value cannot be written as JSON text (a path that is not UTF-8).
struct WriteContext {
  std::optional<std::string> error;
};

class Frame;

// How one C++ type is read from and written to JSON. Works on untyped pointers so that record
// descriptions can be built at run time; the typed codecs below wrap the casts.
class Codec {
 public:
  virtual ~Codec() = default;
  virtual std::string expected() const = 0;
  virtual Status<> scalar(void* target, const Scalar& s) const;
  virtual Result<std::unique_ptr<Frame>> object(void* target) const;
  virtual Result<std::unique_ptr<Frame>> array(void* target) const;
  virtual OrderedValue write(const void* source, WriteContext& ctx) const = 0;
};
using CodecPtr = std::shared_ptr<const Codec>;

// Where the next value goes; a null codec skips the value whatever it is.
struct Slot {
  const Codec* codec = nullptr;
  void* target = nullptr;
};

// An open array or object being read.
class Frame {
 public:
  virtual ~Frame() = default;
  virtual Status<> key(std::string_view key);  // objects: a member's key
  virtual Result<Slot> next() = 0;            // the slot for the next member value / element
  virtual Status<> end() = 0;                 // the closing bracket
};

// Drives a codec from text or from a parsed value.
Status<> parse(std::string_view text, const Codec& codec, void* target);
Status<> walk(const Value& value, const Codec& codec, void* target);
const Codec& value_codec();

// --- codecs of the built-in kinds ---
class StringCodec final : public Codec {
 public:
  std::string expected() const override { return "a string"; }
  Status<> scalar(void* target, const Scalar& s) const override;
  OrderedValue write(const void* source, WriteContext&) const override;
};
class PathCodec final : public Codec {
 public:
  std::string expected() const override { return "path string"; }
  Status<> scalar(void* target, const Scalar& s) const override;
  OrderedValue write(const void* source, WriteContext& ctx) const override;
};
class BoolCodec final : public Codec {
 public:
  std::string expected() const override { return "a boolean"; }
  Status<> scalar(void* target, const Scalar& s) const override;
  OrderedValue write(const void* source, WriteContext&) const override;
};
class DoubleCodec final : public Codec {
 public:
  std::string expected() const override { return "f64"; }
  Status<> scalar(void* target, const Scalar& s) const override;
  OrderedValue write(const void* source, WriteContext&) const override;
};
// Integers of any width; checked against [min, max] of the C++ type.
Status<> read_integer(const Scalar& s, bool is_signed, std::int64_t min, std::uint64_t max,
                      std::string_view expected, std::int64_t& out_signed,
                      std::uint64_t& out_unsigned);
template <std::integral I>
class IntegerCodec final : public Codec {
 public:
  std::string expected() const override {
    return (std::is_signed_v<I> ? "i" : "u") + std::to_string(sizeof(I) * 8);
  }
  Status<> scalar(void* target, const Scalar& s) const override {
    std::int64_t si = 0;
    std::uint64_t ui = 0;
    auto ok = read_integer(s, std::is_signed_v<I>, static_cast<std::int64_t>(std::numeric_limits<I>::min()),
                           static_cast<std::uint64_t>(std::numeric_limits<I>::max()), expected(), si, ui);
    if (!ok) return ok;
    *static_cast<I*>(target) = std::is_signed_v<I> ? static_cast<I>(si) : static_cast<I>(ui);
    return Ok{};
  }
  OrderedValue write(const void* source, WriteContext&) const override {
    return OrderedValue(*static_cast<const I*>(source));
  }
};

template <typename X>
class OptionalCodec final : public Codec {
 public:
  explicit OptionalCodec(CodecPtr inner) : inner_(std::move(inner)) {}
  std::string expected() const override { return "option"; }
  Status<> scalar(void* target, const Scalar& s) const override {
    auto& o = *static_cast<std::optional<X>*>(target);
    if (s.kind == Scalar::Kind::Null) {
      o.reset();
      return Ok{};
    }
    return inner_->scalar(&o.emplace(), s);
  }
  Result<std::unique_ptr<Frame>> object(void* target) const override {
    return inner_->object(&static_cast<std::optional<X>*>(target)->emplace());
  }
  Result<std::unique_ptr<Frame>> array(void* target) const override {
    return inner_->array(&static_cast<std::optional<X>*>(target)->emplace());
  }
  OrderedValue write(const void* source, WriteContext& ctx) const override {
    const auto& o = *static_cast<const std::optional<X>*>(source);
    return o ? inner_->write(&*o, ctx) : OrderedValue(nullptr);
  }

 private:
  CodecPtr inner_;
};

template <typename X>
class ListCodec final : public Codec {
  class ListFrame final : public Frame {
   public:
    ListFrame(const Codec* inner, std::vector<X>* list) : inner_(inner), list_(list) {}
    Result<Slot> next() override { return Slot{inner_, &list_->emplace_back()}; }
    Status<> end() override { return Ok{}; }

   private:
    const Codec* inner_;
    std::vector<X>* list_;
  };

 public:
  explicit ListCodec(CodecPtr inner) : inner_(std::move(inner)) {}
  std::string expected() const override { return "a sequence"; }
  Result<std::unique_ptr<Frame>> array(void* target) const override {
    auto* list = static_cast<std::vector<X>*>(target);
    list->clear();
    return std::unique_ptr<Frame>(std::make_unique<ListFrame>(inner_.get(), list));
  }
  OrderedValue write(const void* source, WriteContext& ctx) const override {
    OrderedValue out = OrderedValue::array();
    for (const auto& x : *static_cast<const std::vector<X>*>(source)) out.push_back(inner_->write(&x, ctx));
    return out;
  }

 private:
  CodecPtr inner_;
};

template <typename X>
class MapCodec final : public Codec {
  class MapFrame final : public Frame {
   public:
    MapFrame(const Codec* inner, std::map<std::string, X>* map) : inner_(inner), map_(map) {}
    Status<> key(std::string_view key) override {
      auto& slot = (*map_)[std::string(key)];
      slot = X{};  // a repeated key: the later value replaces the earlier one
      pending_ = &slot;
      return Ok{};
    }
    Result<Slot> next() override { return Slot{inner_, pending_}; }
    Status<> end() override { return Ok{}; }

   private:
    const Codec* inner_;
    std::map<std::string, X>* map_;
    X* pending_ = nullptr;
  };

 public:
  explicit MapCodec(CodecPtr inner) : inner_(std::move(inner)) {}
  std::string expected() const override { return "a map"; }
  Result<std::unique_ptr<Frame>> object(void* target) const override {
    auto* map = static_cast<std::map<std::string, X>*>(target);
    map->clear();
    return std::unique_ptr<Frame>(std::make_unique<MapFrame>(inner_.get(), map));
  }
  OrderedValue write(const void* source, WriteContext& ctx) const override {
    OrderedValue out = OrderedValue::object();
    for (const auto& [k, v] : *static_cast<const std::map<std::string, X>*>(source)) out[k] = inner_->write(&v, ctx);
    return out;
  }

 private:
  CodecPtr inner_;
};

// --- records ---
enum class Presence { Required, Optional, Defaulted };

struct FieldInfo {
  std::string key;
  Presence presence = Presence::Required;
  CodecPtr codec;
  std::function<void*(void*)> access;              // record -> member
  std::function<const void*(const void*)> caccess; // the same, read-only
  std::function<void(void*)> set_default;          // Defaulted: give the member its default
};

class RecordCodec final : public Codec {
 public:
  RecordCodec(std::string name, std::function<void(void*)> clear) : name_(std::move(name)), clear_(std::move(clear)) {}
  std::string expected() const override { return "struct " + name_; }
  Result<std::unique_ptr<Frame>> object(void* target) const override;
  Result<std::unique_ptr<Frame>> array(void* target) const override;
  OrderedValue write(const void* source, WriteContext& ctx) const override;

  void add(FieldInfo field);
  void set_min_elements(std::size_t n);
  const std::string& name() const { return name_; }
  const std::vector<FieldInfo>& fields() const { return fields_; }
  std::size_t min_elements() const { return min_elements_ ? *min_elements_ : fields_.size(); }
  const FieldInfo* find(std::string_view key) const;
  void clear(void* target) const { clear_(target); }

 private:
  std::string name_;
  std::function<void(void*)> clear_;
  std::vector<FieldInfo> fields_;
  std::optional<std::size_t> min_elements_;
};

// Codec selection by C++ type. RecordType is the record whose codec `record` is (or void).
struct NoRecord {};
template <typename T>
struct is_optional : std::false_type {};
template <typename X>
struct is_optional<std::optional<X>> : std::true_type {};
template <typename T>
struct is_list : std::false_type {};
template <typename X>
struct is_list<std::vector<X>> : std::true_type {};
template <typename T>
struct is_map : std::false_type {};
template <typename X>
struct is_map<std::map<std::string, X>> : std::true_type {};

template <typename M, typename RecordType>
CodecPtr make_codec(const CodecPtr& record) {
  if constexpr (std::is_same_v<M, RecordType>) {
    return record;
  } else if constexpr (std::is_same_v<M, std::string>) {
    static const CodecPtr c = std::make_shared<StringCodec>();
    return c;
  } else if constexpr (std::is_same_v<M, std::filesystem::path>) {
    static const CodecPtr c = std::make_shared<PathCodec>();
    return c;
  } else if constexpr (std::is_same_v<M, bool>) {
    static const CodecPtr c = std::make_shared<BoolCodec>();
    return c;
  } else if constexpr (std::is_same_v<M, double>) {
    static const CodecPtr c = std::make_shared<DoubleCodec>();
    return c;
  } else if constexpr (std::is_same_v<M, Value>) {
    return CodecPtr(CodecPtr{}, &value_codec());
  } else if constexpr (std::is_integral_v<M>) {
    static const CodecPtr c = std::make_shared<IntegerCodec<M>>();
    return c;
  } else if constexpr (is_optional<M>::value) {
    using X = typename M::value_type;
    return std::make_shared<OptionalCodec<X>>(make_codec<X, RecordType>(record));
  } else if constexpr (is_list<M>::value) {
    using X = typename M::value_type;
    return std::make_shared<ListCodec<X>>(make_codec<X, RecordType>(record));
  } else if constexpr (is_map<M>::value) {
    using X = typename M::mapped_type;
    return std::make_shared<MapCodec<X>>(make_codec<X, RecordType>(record));
  } else {
    static_assert(sizeof(M) == 0, "no JSON reader for this type: pass the Record of the records it holds");
  }
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// A description of record type T: its name (as in "struct {name}") and its fields in declared
// order. Build it once (a function-local static) and reuse it; copies share the description.
template <typename T>
class Record {
 public:
  explicit Record(std::string name)
      : codec_(std::make_shared<detail::RecordCodec>(std::move(name),
                                                     [](void* p) { *static_cast<T*>(p) = T{}; })) {}

  // A field that must be present and not null.
  template <typename M>
  Record& required(std::string key, M T::*member) {
    static_assert(!detail::is_optional<M>::value, "a std::optional member is declared with optional()");
    return add<M, void>(std::move(key), member, detail::Presence::Required, nullptr, {});
  }
  template <typename M, typename U>
  Record& required(std::string key, M T::*member, const Record<U>& inner) {
    static_assert(!detail::is_optional<M>::value, "a std::optional member is declared with optional()");
    return add<M, U>(std::move(key), member, detail::Presence::Required, inner.codec(), {});
  }

  // A field that may be null or absent (no value); the member is a std::optional.
  template <typename X>
  Record& optional(std::string key, std::optional<X> T::*member) {
    return add<std::optional<X>, void>(std::move(key), member, detail::Presence::Optional, nullptr, {});
  }
  template <typename X, typename U>
  Record& optional(std::string key, std::optional<X> T::*member, const Record<U>& inner) {
    return add<std::optional<X>, U>(std::move(key), member, detail::Presence::Optional, inner.codec(), {});
  }

  // A field that takes a default when absent (and refuses null). `fallback` is a value of the
  // member's type or a function returning one, called each time the default is needed.
  template <typename M, typename F>
  Record& defaulted(std::string key, M T::*member, F fallback) {
    static_assert(!detail::is_optional<M>::value, "a std::optional member is declared with optional()");
    return add<M, void>(std::move(key), member, detail::Presence::Defaulted, nullptr, setter(member, std::move(fallback)));
  }
  template <typename M, typename U, typename F>
  Record& defaulted(std::string key, M T::*member, F fallback, const Record<U>& inner) {
    static_assert(!detail::is_optional<M>::value, "a std::optional member is declared with optional()");
    return add<M, U>(std::move(key), member, detail::Presence::Defaulted, inner.codec(), setter(member, std::move(fallback)));
  }

  // Lets the array form stop after n elements (default: one element per field).
  Record& min_elements(std::size_t n) {
    codec_->set_min_elements(n);
    return *this;
  }

  const std::string& name() const { return codec_->name(); }
  detail::CodecPtr codec() const { return codec_; }

 private:
  template <typename M, typename F>
  static std::function<void(void*)> setter(M T::*member, F fallback) {
    return [member, fallback = std::move(fallback)](void* p) {
      if constexpr (std::is_invocable_v<const F&>) {
        static_cast<T*>(p)->*member = fallback();
      } else {
        static_cast<T*>(p)->*member = fallback;
      }
    };
  }

  template <typename M, typename U>
  Record& add(std::string key, M T::*member, detail::Presence presence, const detail::CodecPtr& inner,
              std::function<void(void*)> set_default) {
    if constexpr (std::is_same_v<M, T>) static_assert(sizeof(M) == 0, "a record cannot hold itself");
    detail::FieldInfo f;
    f.key = std::move(key);
    f.presence = presence;
    f.codec = detail::make_codec<M, std::conditional_t<std::is_void_v<U>, detail::NoRecord, U>>(inner);
    f.access = [member](void* p) -> void* { return &(static_cast<T*>(p)->*member); };
    f.caccess = [member](const void* p) -> const void* { return &(static_cast<const T*>(p)->*member); };
    f.set_default = std::move(set_default);
    codec_->add(std::move(f));
    return *this;
  }

  std::shared_ptr<detail::RecordCodec> codec_;
};

// ---------------------------------------------------------------------------------------------
// Reading

// One record from JSON text.
template <typename T>
Result<T> read(std::string_view text, const Record<T>& record) {
  T out{};
  auto st = detail::parse(text, *record.codec(), &out);
  if (!st) return fail(std::move(st).error());
  return out;
}

// A value of a built-in kind (std::vector<std::string>, std::map<std::string, std::int64_t>, ...)
// or, with a Record, of a kind that holds records (std::vector<Purchase>, ...).
template <typename T>
Result<T> read_as(std::string_view text) {
  T out{};
  auto st = detail::parse(text, *detail::make_codec<T, detail::NoRecord>(nullptr), &out);
  if (!st) return fail(std::move(st).error());
  return out;
}
template <typename T, typename U>
Result<T> read_as(std::string_view text, const Record<U>& inner) {
  T out{};
  auto st = detail::parse(text, *detail::make_codec<T, U>(inner.codec()), &out);
  if (!st) return fail(std::move(st).error());
  return out;
}

// Any one JSON value, with the same syntax rules as records.
Result<Value> read_value(std::string_view text);

// One record from an already parsed value (texts without a position).
template <typename T>
Result<T> from_value(const Value& value, const Record<T>& record) {
  T out{};
  auto st = detail::walk(value, *record.codec(), &out);
  if (!st) return fail(std::move(st).error());
  return out;
}
template <typename T>
Result<T> from_value_as(const Value& value) {
  T out{};
  auto st = detail::walk(value, *detail::make_codec<T, detail::NoRecord>(nullptr), &out);
  if (!st) return fail(std::move(st).error());
  return out;
}

// ---------------------------------------------------------------------------------------------
// Writing: every field in declared order, null for no value; maps in key order.

template <typename T>
OrderedValue to_value(const T& value, const Record<T>& record) {
  detail::WriteContext ctx;
  return record.codec()->write(&value, ctx);
}

// The JSON text of a record: compact (indent < 0) or pretty with `indent` spaces per level.
// Fails with "path contains invalid UTF-8 characters" for a path that is not UTF-8, or the
// writer's text for a string that is not.
Result<std::string> dump(const OrderedValue& value, int indent = -1);
template <typename T>
Result<std::string> to_text(const T& value, const Record<T>& record, int indent = -1) {
  detail::WriteContext ctx;
  OrderedValue v = record.codec()->write(&value, ctx);
  if (ctx.error) return fail(*ctx.error);
  return dump(v, indent);
}

}  // namespace nuvrek::json
