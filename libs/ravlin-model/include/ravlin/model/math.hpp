#pragma once
// Small vector, quaternion and 4x4 matrix types shared by the model and
// animation records and their writers.
//
// Quaternions are stored x, y, z, w. Matrices are 16 floats stored column by
// column (column 0 first), translation in column 3, applied to column
// vectors: element (row r, column c) is m[c * 4 + r].

#include <array>
#include <cstddef>

namespace ravlin::model {

struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

struct Vec3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  friend bool operator==(const Vec3&, const Vec3&) = default;
};

// A default-constructed quaternion is the identity rotation.
struct Quaternion {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 1.0f;
  friend bool operator==(const Quaternion&, const Quaternion&) = default;
};

using Matrix4 = std::array<float, 16>;

// Element (row, column) of a column-major matrix.
constexpr float at(const Matrix4& m, std::size_t row, std::size_t column) { return m[column * 4 + row]; }

inline constexpr Matrix4 identity_matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The rotation matrix of a quaternion. A quaternion of any non-zero length
// gives a pure rotation (it is normalised through the scale factor); a zero
// quaternion gives the identity.
Matrix4 quaternion_to_matrix(const Quaternion& q);

// The product a x b: column j of the result is a applied to column j of b.
Matrix4 matrix_multiply(const Matrix4& a, const Matrix4& b);

// The Hamilton product parent ⊗ local (parent on the left), not renormalised.
Quaternion quaternion_multiply(const Quaternion& parent, const Quaternion& local);

}  // namespace ravlin::model
