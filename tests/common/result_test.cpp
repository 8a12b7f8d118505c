#include "common/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using nuvrek::Err;
using nuvrek::fail;
using nuvrek::Ok;
using nuvrek::Result;
using nuvrek::Status;

// A code and a text, to see an error change type on the way up.
struct Coded {
  int code = 0;
};

Result<std::unique_ptr<int>> make(int n, int& calls) {
  ++calls;
  if (n < 0) return fail("negative: " + std::to_string(n));
  return std::make_unique<int>(n);
}

Result<int> doubled(int n, int& calls) {
  NUVREK_TRY(value, make(n, calls));  // a value that can only be moved
  return *value * 2;
}

Status<> checked(int n, int& calls) {
  NUVREK_TRY_STATUS(make(n, calls));
  return Ok{};
}

Result<int, Coded> coded(int n, int& calls) {
  NUVREK_TRY(value, make(n, calls).map_error([](std::string text) { return Coded{static_cast<int>(text.size())}; }));
  return *value;
}

TEST(Result, TryGivesTheValueOrReturnsTheErrorEvaluatingTheExpressionOnce) {
  int calls = 0;
  auto good = doubled(21, calls);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 42);
  EXPECT_EQ(calls, 1);

  auto bad = doubled(-3, calls);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "negative: -3");
  EXPECT_EQ(calls, 2);

  EXPECT_TRUE(checked(1, calls).ok());
  auto refused = checked(-1, calls);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "negative: -1");
  EXPECT_EQ(calls, 4);
}

TEST(Result, MapErrorChangesOnlyTheError) {
  int calls = 0;
  auto good = coded(7, calls);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);

  auto bad = coded(-12, calls);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, static_cast<int>(std::string("negative: -12").size()));
  EXPECT_EQ(calls, 2);
}

}  // namespace
