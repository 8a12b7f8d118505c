#pragma once
// Result<T, E>: a value or an error, for operations whose failure is an ordinary outcome.
// Error texts in this launcher are usually shown to the player unchanged, so E defaults to a string
// (common/error.hpp says which errors are types of their own and what they offer).
//
// Passing a failure on to the caller:
//   NUVREK_TRY(token, access_token(store));          // declares `token`, the value, or returns the error
//   NUVREK_TRY(claims, decode(jwt).map_error(SessionError::from));  // the error in the caller's type
//   NUVREK_TRY_STATUS(write_all(fd, bytes));         // for a Status, or a result whose value is unused
#include <functional>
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

  // The same outcome with the error passed through `f` (e.g. an error type's factory).
  template <typename F>
  Result<T, std::decay_t<std::invoke_result_t<F, E&&>>> map_error(F&& f) && {
    if (ok()) return std::move(*this).value();
    return Err{std::invoke(std::forward<F>(f), std::move(*this).error())};
  }

 private:
  std::variant<T, E> v_;
};

// Result<void>: success, or an error.
struct Ok {};
template <typename E = std::string>
using Status = Result<Ok, E>;

}  // namespace nuvrek

// Evaluates `expr`, a Result, once. On failure the enclosing function returns its error (which
// converts to the function's own Result or Status); otherwise `var` is declared with the value.
// A lambda that uses it names its return type (`-> CommandReply`), since it returns two types.
// `var` is a name being declared, which parentheses would break.
#define NUVREK_TRY(var, expr)                                                            \
  auto nuvrek_try_##var = (expr);                                                        \
  if (!nuvrek_try_##var.ok()) return ::nuvrek::Err{std::move(nuvrek_try_##var).error()}; \
  auto var = std::move(nuvrek_try_##var).value() /* NOLINT(bugprone-macro-parentheses) */

// Evaluates `expr`, a Status or a Result whose value is not needed, once; on failure the
// enclosing function returns its error.
#define NUVREK_TRY_STATUS(expr)                                   \
  do {                                                            \
    if (auto nuvrek_try_status = (expr); !nuvrek_try_status.ok()) \
      return ::nuvrek::Err{std::move(nuvrek_try_status).error()}; \
  } while (false)
