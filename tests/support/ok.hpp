#pragma once
// ASSERT_OK(result) / EXPECT_OK(result): the result holds a value; on failure the message carries
// the error's text (its log_text() for an error type). The expression is evaluated once; more may be streamed after it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/error.hpp"

namespace nuvrek::testing {

template <typename E>
std::string error_text(const E& error) {
  if constexpr (std::is_convertible_v<const E&, std::string_view>) {
    return std::string(std::string_view(error));
  } else if constexpr (ReportedError<E>) {
    return error.log_text();
  } else if constexpr (requires(std::ostream & out) { out << error; }) {
    std::ostringstream out;
    out << error;
    return out.str();
  } else {
    return "(an error without a text)";
  }
}

template <typename R>
::testing::AssertionResult IsOk(const char* expression, const R& result) {
  if (result.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << expression << " failed: " << error_text(result.error());
}

}  // namespace nuvrek::testing

#define ASSERT_OK(expression) ASSERT_PRED_FORMAT1(::nuvrek::testing::IsOk, expression)
#define EXPECT_OK(expression) EXPECT_PRED_FORMAT1(::nuvrek::testing::IsOk, expression)
