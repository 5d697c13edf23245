#pragma once
// Helpers several asset tests share: a fixture writer's bytes as the
// readers' Bytes, and the I/O error kind of a failed result.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kestrune/asset_error.hpp"
#include "kestrune/binary_reader.hpp"

namespace kestrune::testing {

inline Bytes bytes(const std::vector<std::uint8_t>& v) { return Bytes(v.begin(), v.end()); }

// The I/O error kind of a failed result (Os when the error is of another kind).
template <class T>
IoErrorKind io_kind(const AssetResult<T>& r) {
  EXPECT_FALSE(r);
  if (r || r.error().kind() != AssetError::Kind::Io) return IoErrorKind::Os;
  return r.error().io()->kind();
}

}  // namespace kestrune::testing
