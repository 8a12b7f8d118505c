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
//   Result<Manifest> m = json::parse(body, manifest_record());
//   if (!m) return fail("bad manifest: " + m.error());
//
//   std::string text = json::to_value(*m, manifest_record()).dump();   // keys in declared order
//
// Presence kinds:
//   required(key, &T::m)              absent key fails ("missing field `key`"); null fails
//   optional(key, &T::m)              m is std::optional<X>: absent or null -> no value
//   defaulted(key, &T::m, fallback)   absent -> fallback (a value, or a function giving one);
//                                     null fails
// flatten(&T::m, record_of_m) takes the fields of a member record as this record's own: their keys
// stand in this record's object beside its other keys (and are written there, in the order of the
// flatten call). objects_only() refuses the array form.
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
// Reading a generic value (pass-through replies): json::parse_value(text) gives a json::Value
// with the same syntax rules (no BOM, no trailing text, depth limit); objects keep the last
// value of a repeated key and list their members in ascending byte order of their keys.
// Reading an already parsed value (e.g. command arguments): json::from_value(value, record);
// its texts carry no position.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/result.hpp"
#include "json/detail/record.hpp"
#include "json/value.hpp"

namespace nuvrek::json {

// A floating-point number as wrong-type texts show it ("floating point `{}`"): the shortest digits
// that read back as the same number, in plain notation with a decimal point from 1e-5 up to below
// 1e16 ("5.0", "0.00001", "1000000000000000.0"), otherwise with an exponent and no "+" ("1e16",
// "1.5e-7").
std::string float_text(double value);

// ---------------------------------------------------------------------------------------------
// A description of record type T: its name (as in "struct {name}") and its fields in declared
// order. Build it once (a function-local static) and reuse it; copies share the description.
template <typename T>
class Record {
 public:
  explicit Record(std::string name)
      : codec_(std::make_shared<detail::RecordCodec>(std::move(name), [](void* p) { *static_cast<T*>(p) = T{}; })) {}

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
    return add<M, void>(std::move(key), member, detail::Presence::Defaulted, nullptr,
                        setter(member, std::move(fallback)));
  }
  template <typename M, typename U, typename F>
  Record& defaulted(std::string key, M T::*member, F fallback, const Record<U>& inner) {
    static_assert(!detail::is_optional<M>::value, "a std::optional member is declared with optional()");
    return add<M, U>(std::move(key), member, detail::Presence::Defaulted, inner.codec(),
                     setter(member, std::move(fallback)));
  }

  // The fields of `inner`, a record held by `member`, read and written as this record's own.
  template <typename M>
  Record& flatten(M T::*member, const Record<M>& inner) {
    // A Record's codec is always a RecordCodec.
    const auto& fields = static_cast<const detail::RecordCodec&>(*inner.codec()).fields();
    for (const auto& f : fields) {
      detail::FieldInfo g = f;
      g.access = [member, a = f.access](void* p) -> void* { return a(&(static_cast<T*>(p)->*member)); };
      g.caccess = [member, a = f.caccess](const void* p) -> const void* {
        return a(&(static_cast<const T*>(p)->*member));
      };
      if (f.set_default) g.set_default = [member, d = f.set_default](void* p) { d(&(static_cast<T*>(p)->*member)); };
      codec_->add(std::move(g));
    }
    return *this;
  }

  // Refuses the array form: the record is read from a JSON object only.
  Record& objects_only() {
    codec_->set_objects_only();
    return *this;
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
Result<T> parse(std::string_view text, const Record<T>& record) {
  T out{};
  auto st = detail::parse(text, *record.codec(), &out);
  if (!st) return fail(std::move(st).error());
  return out;
}

// A value of a built-in kind (std::vector<std::string>, std::map<std::string, std::int64_t>, ...)
// or, with a Record, of a kind that holds records (std::vector<Purchase>, ...).
template <typename T>
Result<T> parse_as(std::string_view text) {
  T out{};
  auto st = detail::parse(text, *detail::make_codec<T, detail::NoRecord>(nullptr), &out);
  if (!st) return fail(std::move(st).error());
  return out;
}
template <typename T, typename U>
Result<T> parse_as(std::string_view text, const Record<U>& inner) {
  T out{};
  auto st = detail::parse(text, *detail::make_codec<T, U>(inner.codec()), &out);
  if (!st) return fail(std::move(st).error());
  return out;
}

// Any one JSON value, with the same syntax rules as records.
Result<Value> parse_value(std::string_view text);

// One record from an already parsed value (texts without a position).
template <typename T>
Result<T> from_value(const Value& value, const Record<T>& record) {
  T out{};
  auto st = detail::walk(value, *record.codec(), &out);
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
