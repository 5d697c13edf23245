/*
 * Builds small models by hand. Each vertex is added with push_zeroed and then filled by index
 * through the setters, which write only the layers the buffer's layout declares. The file helpers
 * read whole files as bytes and split them at line feeds.
 */
#include "testkit/textmodels/text_model_fixtures.hpp"

#include <fstream>
#include <iterator>
#include <sstream>

namespace testkit::textmodels {

using namespace ravlin::model;

Model small_model() {
  Model model;
  Bone root("root", -1);
  // The root has parent -1, so its local and world positions are the same.
  root.local_position = root.world_position = {1.0f, 2.0f, 3.0f};
  // The unnamed child has parent 0. Local (0, 1, 0) from the root at (1, 2, 3) gives world (1, 3,
  // 3).
  Bone child(std::nullopt, 0);
  child.local_position = {0.0f, 1.0f, 0.0f};
  child.world_position = {1.0f, 3.0f, 3.0f};
  child.world_rotation = {1.0f, 0.0f, 0.0f, 0.0f};
  child.local_scale = {2.0f, 2.0f, 2.0f};
  model.skeleton.bones = {root, child};

  Material door("door_mat", "door mat");
  door.insert_texture({.file_name = "textures/door a.png", .texture_key = 5, .usage = MaterialTextureUsage::Albedo});
  // glass is material 1, and no mesh names it.
  model.materials = {door, Material("glass", "glass")};

  Mesh first;
  first.material_index = 0;
  // This layout declares colour layer 0, uv layers 0 and 1 and weight slots 0 and 1, all set
  // below.
  first.vertices = VertexBuffer({.colour_layers = 1, .uv_layers = 2, .maximum_influence = 2});
  struct Corner {
    Vec3 position;
    Vec2 uv0, uv1;
    Rgba8 colour;
    VertexWeight w0, w1;
  };
  // Weights are {bone, weight}. Vertex 0 puts 1.0 on bone 0, vertex 1 splits 0.25 and 0.75 over
  // bones 1 and 0, and vertex 2 names bone 1 in both slots at 0.5.
  const Corner corners[3] = {
      {{0, 0, 0}, {0, 0}, {0.5f, 0.5f}, {255, 0, 0, 255}, {0, 1.0f}, {0, 0.0f}},
      {{1, 0, 0}, {1, 0}, {0.25f, 0.75f}, {0, 255, 0, 128}, {1, 0.25f}, {0, 0.75f}},
      {{0, 1, 0}, {0, 1}, {0.125f, 0.5f}, {0, 0, 255, 0}, {1, 0.5f}, {1, 0.5f}},
  };
  for (const Corner& c : corners) {
    // push_zeroed returns the new vertex's index.
    const std::size_t v = first.vertices.push_zeroed();
    first.vertices.set_position(v, c.position);
    first.vertices.set_normal(v, {0, 0, 1});
    first.vertices.set_uv(v, 0, c.uv0);
    first.vertices.set_uv(v, 1, c.uv1);
    first.vertices.set_colour(v, 0, c.colour);
    first.vertices.set_weight(v, 0, c.w0);
    first.vertices.set_weight(v, 1, c.w1);
  }
  first.faces = {{0, 1, 2}};

  Mesh second;
  // One weight slot, no uv or colour layers; every vertex gives bone 1 full weight.
  second.vertices = VertexBuffer({.maximum_influence = 1});
  for (Vec3 p : {Vec3{2, 0, 0}, Vec3{3, 0, 0}, Vec3{2, 0, 1.5f}}) {
    const std::size_t v = second.vertices.push_zeroed();
    second.vertices.set_position(v, p);
    second.vertices.set_normal(v, {0, -1, 0});
    second.vertices.set_weight(v, 0, {1, 1.0f});
  }
  second.faces = {{0, 1, 2}};
  model.meshes = {std::move(first), std::move(second)};
  return model;
}

Mesh strip_mesh(std::size_t faces, VertexLayout layout) {
  Mesh mesh;
  mesh.vertices = VertexBuffer(layout);
  // Three fresh vertices per face. Vertex v sits at (v, 2v, -v) with uv (v/8, 1 - v/16); vertex 4
  // gives (4, 8, -4) and (0.5, 0.75).
  for (std::size_t v = 0; v < 3 * faces; ++v) {
    const auto f = static_cast<float>(v);
    // The buffer starts empty, so the new vertex's index equals v.
    mesh.vertices.push_zeroed();
    mesh.vertices.set_position(v, {f, 2.0f * f, -f});
    mesh.vertices.set_normal(v, {0.0f, 1.0f, 0.0f});
    for (std::uint32_t k = 0; k < layout.uv_layers; ++k) mesh.vertices.set_uv(v, k, {f / 8.0f, 1.0f - f / 16.0f});
  }
  for (std::uint32_t f = 0; f < faces; ++f) mesh.faces.push_back({3 * f, 3 * f + 1, 3 * f + 2});
  return mesh;
}

Model three_mesh_model() {
  Model model;
  model.skeleton.bones = {Bone("hips", -1), Bone("spine", 0), Bone(std::nullopt, 1)};
  for (std::size_t m = 0; m < 3; ++m) {
    // Mesh m has m + 1 faces over 3(m + 1) vertices.
    Mesh mesh = strip_mesh(m + 1, {.uv_layers = 1, .maximum_influence = 1});
    for (std::size_t v = 0; v < mesh.vertices.len(); ++v) {
      // Every vertex of mesh m gives bone m full weight, so each of the three bones gets one mesh.
      mesh.vertices.set_weight(v, 0, {static_cast<std::uint16_t>(m), 1.0f});
    }
    mesh.material_index = m;
    model.meshes.push_back(std::move(mesh));
    Material material("part_" + std::to_string(m), "part " + std::to_string(m));
    // Texture keys are 1, 2 and 3; the file names contain a space, as in "images/part 0.png".
    material.insert_texture({.file_name = "images/part " + std::to_string(m) + ".png",
                             .texture_key = m + 1,
                             .usage = MaterialTextureUsage::Albedo});
    model.materials.push_back(std::move(material));
  }
  return model;
}

Model boneless_cube(std::uint32_t slots) {
  Mesh cube;
  cube.vertices = VertexBuffer({.maximum_influence = slots});
  for (std::uint32_t v = 0; v < 8; ++v) {
    cube.vertices.push_zeroed();
    // v = 4x + 2y + z; vertex 6 is (1, 1, 0).
    const Vec3 corner{static_cast<float>(v >> 2), static_cast<float>((v >> 1) & 1), static_cast<float>(v & 1)};
    cube.vertices.set_position(v, corner);
    // The normal points from the cube's centre to the corner and is not normalised; vertex 6 gets
    // (0.5, 0.5, -0.5).
    cube.vertices.set_normal(v, {corner.x - 0.5f, corner.y - 0.5f, corner.z - 0.5f});
    // With fewer than 2 slots no weights are written.
    if (slots >= 2) {
      cube.vertices.set_weight(v, 0, {5, 0.25f});
      cube.vertices.set_weight(v, 1, {2, 0.75f});
    }
  }
  // Two triangles per side: x = 0, x = 1, y = 0, y = 1, z = 0, z = 1.
  cube.faces = {{0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5}, {0, 4, 5}, {0, 5, 1},
                {2, 3, 7}, {2, 7, 6}, {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
  Model model;
  model.meshes = {std::move(cube)};
  return model;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty stream and so "".
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> read_lines(const std::filesystem::path& path) {
  const std::string text = read_text(path);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Stopping at the end of the text means a final line feed adds no empty line. "a\n" gives "a",
  // while "a\n\nb" gives "a", "" and "b".
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace testkit::textmodels
