// Running out of memory as a value: what try_allocate and
// try_allocate_result catch, and what they let pass.
#include "ravlin/utils/allocation.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace ravlin::utils {
namespace {

// Refused stands for the body's own failure, kept apart from the OutOfMemory fallback so the tests
// can tell which error a result carries.
enum class AllocError { OutOfMemory, Refused };

TEST(Allocation, OutOfMemoryAndOversizedRequestsBecomeValues) {
  struct Case {
    const char* what;
    std::function<void()> body;
    bool returned;
  };
  // Both bad_alloc and length_error count as running out of memory: try_allocate gives false, and
  // try_allocate_result gives the fallback error.
  const Case cases[] = {
      {"returns", [] {}, true},
      {"bad_alloc", [] { throw std::bad_alloc(); }, false},
      {"length_error", [] { throw std::length_error("vector"); }, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(try_allocate(c.body), c.returned) << c.what;
    // The body's result is 7 unless c.body() throws, so r must hold either 7 or the fallback
    // OutOfMemory.
    const Result<int, AllocError> r = try_allocate_result(
        [&]() -> Result<int, AllocError> {
          c.body();
          return 7;
        },
        AllocError::OutOfMemory);
    ASSERT_EQ(r.has_value(), c.returned) << c.what;
    if (r) {
      EXPECT_EQ(*r, 7);
    } else {
      EXPECT_EQ(r.error(), AllocError::OutOfMemory) << c.what;
    }
  }
}

TEST(Allocation, TheBodysOwnErrorAndOtherExceptionsPassThrough) {
  // An Err the body returns itself passes through as it is, not replaced by the fallback.
  const Result<int, AllocError> refused = try_allocate_result(
      []() -> Result<int, AllocError> { return Err{AllocError::Refused}; }, AllocError::OutOfMemory);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), AllocError::Refused);
  // Any exception other than the two memory ones escapes try_allocate.
  EXPECT_THROW((void)try_allocate([] { throw std::runtime_error("not memory"); }), std::runtime_error);
}

}  // namespace
}  // namespace ravlin::utils
