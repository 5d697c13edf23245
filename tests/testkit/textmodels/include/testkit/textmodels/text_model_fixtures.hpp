#pragma once
// Models for the text writers' tests, small enough to work out every line
// of their files by hand.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ravlin/model/model.hpp"

namespace testkit::textmodels {

// Two bones ("root" at (1, 2, 3); an unnamed child at world (1, 3, 3), world
// rotation 180 degrees about X, local scale 2) and two meshes of one face
// (0, 1, 2) each: mesh 0 with material 0 ("door_mat", albedo
// "textures/door a.png"), two uv layers, one colour layer and two weight
// slots; mesh 1 without material, uvs or colours, one slot (bone 1, 1.0).
// Material 1 ("glass", no texture) is used by no mesh.
ravlin::model::Model small_model();

// Three meshes with 1, 2 and 3 faces over fresh vertices, each with one uv
// layer and its own material with an albedo texture, and three bones.
ravlin::model::Model three_mesh_model();

// A mesh of `faces` faces (3f, 3f + 1, 3f + 2) over fresh vertices, with the
// given layout; positions, normals and uvs follow the vertex number.
ravlin::model::Mesh strip_mesh(std::size_t faces, ravlin::model::VertexLayout layout);

// A model without bones holding one cube mesh: 8 vertices at the corners
// (x, y, z each 0 or 1; vertex 4x + 2y + z), 12 faces, no material. With
// `slots` weight slots every vertex names bones 5 and 2 (0.25 and 0.75 in
// the first two slots), bones the model does not have.
ravlin::model::Model boneless_cube(std::uint32_t slots = 0);

// The whole file as text ("" when it cannot be read).
std::string read_text(const std::filesystem::path& path);
// The file split at line feeds (the final line feed ends the last line).
std::vector<std::string> read_lines(const std::filesystem::path& path);
// Whether one of the lines is exactly `text`.
inline bool has_line(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

}  // namespace testkit::textmodels
