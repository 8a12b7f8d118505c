#pragma once
// Result<T, E>: a value or an error, for operations whose failure is an ordinary outcome.
// Error texts in this launcher are usually shown to the player unchanged, so E defaults to a string.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace nuvrek {

template <typename E>
struct Err {
  E error;
};
template <typename E>
Err(E) -> Err<E>;
inline Err<std::string> fail(std::string text) { return {std::move(text)}; }

template <typename T, typename E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <typename F, typename = std::enable_if_t<std::is_constructible_v<E, F>>>
  Result(Err<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// Result<void>: success, or an error.
struct Ok {};
template <typename E = std::string>
using Status = Result<Ok, E>;

}  // namespace nuvrek
