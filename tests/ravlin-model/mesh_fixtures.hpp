#pragma once
// Meshes the model tests build by hand.

#include <cstddef>

#include "ravlin/model/model.hpp"

namespace model_test {

// A mesh of `count` zeroed vertices of the given layout.
inline ravlin::model::Mesh mesh_with_vertices(std::size_t count, ravlin::model::VertexLayout layout = {}) {
  ravlin::model::Mesh mesh;
  mesh.vertices = ravlin::model::VertexBuffer(layout);
  for (std::size_t i = 0; i < count; ++i) mesh.vertices.push_zeroed();
  return mesh;
}

}  // namespace model_test
