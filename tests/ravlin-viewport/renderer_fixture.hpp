#pragma once
// A renderer for the GPU tests; the test fails when it cannot be created.

#include <gtest/gtest.h>

#include <utility>

#include "ravlin/viewport/viewport_renderer.hpp"

namespace ravlin::viewport::testing {

inline ViewportRenderer make_renderer() {
  auto renderer = create_viewport_renderer();
  EXPECT_TRUE(renderer) << (renderer ? "" : renderer.error().message);
  return std::move(renderer).value();
}

}  // namespace ravlin::viewport::testing
