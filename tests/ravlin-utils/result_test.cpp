/*
 * Tests for ravlin::Result, which holds either a value or an error. The parse helper feeds sum and
 * check, which pass its errors upward through the RAVLIN_TRY macros. The tests cover reading the
 * value, reading the error, value_or, map, and_then, map_error, and holding a move-only value.
 */
#include "ravlin/utils/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

enum class ParseError { Empty, NotANumber };

ravlin::Result<int, ParseError> parse(const std::string& text) {
  if (text.empty()) return ravlin::Err{ParseError::Empty};
  // Any character outside the ten digits gives NotANumber, so a leading sign or a blank is refused
  // as well.
  if (text.find_first_not_of("0123456789") != std::string::npos) return ravlin::Err{ParseError::NotANumber};
  return std::stoi(text);
}

ravlin::Result<int, ParseError> sum(const std::string& a, const std::string& b) {
  // On an error this macro returns that error from sum at once, so the second parse never runs
  // after the first one fails.
  RAVLIN_TRY_ASSIGN(int x, parse(a));
  RAVLIN_TRY_ASSIGN(int y, parse(b));
  return x + y;
}

ravlin::Result<void, ParseError> check(const std::string& text) {
  // The parsed number is discarded; only success or the error is kept.
  RAVLIN_TRY(parse(text));
  return ravlin::ok;
}

TEST(Result, ValuesErrorsAndPropagation) {
  EXPECT_EQ(*sum("2", "40"), 42);
  EXPECT_EQ(sum("2", "").error(), ParseError::Empty);
  EXPECT_EQ(sum("x", "").error(), ParseError::NotANumber);  // first failure wins
  EXPECT_TRUE(check("7"));
  EXPECT_EQ(check("7a").error(), ParseError::NotANumber);
  EXPECT_EQ(parse("").value_or(-1), -1);
}

TEST(Result, MapAndThenMapError) {
  auto doubled = parse("21").map([](int v) { return v * 2; });
  EXPECT_EQ(*doubled, 42);
  auto chained = parse("5").and_then([](int v) -> ravlin::Result<std::string, ParseError> {
    if (v > 3) return std::to_string(v);
    return ravlin::Err{ParseError::Empty};
  });
  EXPECT_EQ(*chained, "5");
  auto renamed = parse("").map_error([](ParseError) { return std::string("empty"); });
  EXPECT_EQ(renamed.error(), "empty");
}

TEST(Result, HoldsMoveOnlyValues) {
  ravlin::Result<std::unique_ptr<int>, ParseError> r = std::make_unique<int>(3);
  ASSERT_TRUE(r);
  // Calling value() on an rvalue Result moves the unique_ptr out, since a move-only value cannot
  // be copied.
  std::unique_ptr<int> taken = std::move(r).value();
  EXPECT_EQ(*taken, 3);
}

}  // namespace
