#pragma once
// The machinery behind json::Record and the strict reader: codecs that read and write one C++
// type each, the frames of open arrays and objects, and the choice of codec by C++ type. Not for
// direct use: include "json/strict.hpp".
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
#include "json/value.hpp"

namespace nuvrek::json {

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
  virtual Result<Slot> next() = 0;             // the slot for the next member value / element
  virtual Status<> end() = 0;                  // the closing bracket
};

// Drives a codec from text or from a parsed value.
Status<> parse(std::string_view text, const Codec& codec, void* target);
Status<> walk(const Value& value, const Codec& codec, void* target);
const Codec& value_codec();

// --- codecs of the built-in kinds ---
// std::string ("a string"), std::filesystem::path ("path string", taken byte for byte), bool
// ("a boolean") and double ("f64", any JSON number). Defined in strict.cpp for these four.
template <typename T>
class BasicCodec final : public Codec {
 public:
  std::string expected() const override;
  Status<> scalar(void* target, const Scalar& s) const override;
  OrderedValue write(const void* source, WriteContext& ctx) const override;
};
extern template class BasicCodec<std::string>;
extern template class BasicCodec<std::filesystem::path>;
extern template class BasicCodec<bool>;
extern template class BasicCodec<double>;
// Integers of any width; checked against [min, max] of the C++ type.
Status<> read_integer(const Scalar& s, bool is_signed, std::int64_t min, std::uint64_t max, std::string_view expected,
                      std::int64_t& out_signed, std::uint64_t& out_unsigned);
template <std::integral I>
class IntegerCodec final : public Codec {
 public:
  std::string expected() const override {
    std::string out(1, std::is_signed_v<I> ? 'i' : 'u');
    out += std::to_string(sizeof(I) * 8);
    return out;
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
  std::function<void*(void*)> access;               // record -> member
  std::function<const void*(const void*)> caccess;  // the same, read-only
  std::function<void(void*)> set_default;           // Defaulted: give the member its default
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
  void set_objects_only() { objects_only_ = true; }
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
  bool objects_only_ = false;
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
  } else if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, std::filesystem::path> ||
                       std::is_same_v<M, bool> || std::is_same_v<M, double>) {
    static const CodecPtr c = std::make_shared<BasicCodec<M>>();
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

}  // namespace nuvrek::json
