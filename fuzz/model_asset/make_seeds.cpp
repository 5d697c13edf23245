// Writes the seeds of fuzz-model-asset into the folder given as argument.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "model_fixtures.hpp"

namespace {

using namespace model_fuzz;

// Creates or truncates the seed file and writes one flags byte followed by the model bytes. Bit 0
// of the flags marks the resources style, and bits 1 and up hold version_index, which is a
// position in kVersions {35, 44, 62, 0}.
void write_seed(const std::filesystem::path& folder, const char* name, mk::Style style, int version_index,
                const mk::ByteVec& model) {
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  // For example, Resources with version_index 2 gives 1 | (2 << 1) = 5, and Index with
  // version_index 3 gives 0 | 6 = 6.
  const char flags = static_cast<char>((style == mk::Style::Resources ? 1 : 0) | (version_index << 1));
  out.put(flags);
  out.write(reinterpret_cast<const char*>(model.data()), static_cast<std::streamsize>(model.size()));
}

// Builds two identical static meshes from five fixture vertices, then changes the second one so
// that one seed holds two different face forms.
mk::StaticModel fixture_static(mk::Style style, std::uint32_t version, std::uint32_t layout) {
  mk::StaticModel model;
  model.style = style;
  model.version = version;
  model.mesh_names = {"maps/game/x/mega.decl", "plain"};
  for (int k = 0; k < 2; ++k) {
    mk::StaticMesh mesh;
    mesh.layout = layout;
    mesh.materials = {"stone", "moss"};
    for (int i = 0; i < 5; ++i) mesh.vertices.push_back(fixture_vertex(i));
    mesh.indices = {0, 1, 2, 2, 3, 4};
    mesh.levels = {{0, {"lod"}, 1, 3}, {1, {}, 0, 0}};
    model.meshes.push_back(mesh);
  }
  // The second mesh has no colour and uses triangle strips whose index list carries a 0xFFFF entry
  // between two runs.
  model.meshes[1].colour = false;
  model.meshes[1].face_layout = mk::kTriangleStrips;
  model.meshes[1].indices = {0, 1, 2, 3, 0xFFFF, 2, 3, 4};
  // In the resources style, the second mesh uses a triangle list with the single face {4, 3, 2}
  // instead of strips.
  if (style == mk::Style::Resources) model.meshes[1].face_layout = mk::kTriangleList;
  if (style == mk::Style::Resources) model.meshes[1].indices = {4, 3, 2};
  model.ranges = {{"a", 0, 0, 2}, {"b", 1, 1, 4}};
  return model;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  // Each version_index matches the position of the version in kVersions: 35 is index 0, 44 is 1,
  // 62 is 2, and 0 is 3. The flags byte and the model's own version therefore agree.
  write_seed(folder, "skinned_35", mk::Style::Resources, 0,
             mk::write_skinned_model(fixture_skinned(mk::Style::Resources, 35, false)).model);
  write_seed(folder, "skinned_35_streamed", mk::Style::Resources, 0, fixture_streamed().model);
  auto packed = fixture_skinned(mk::Style::Resources, 35, false);
  // This seed is the same as skinned_35 except that every mesh uses the kSkinned48 layout.
  for (auto& mesh : packed.meshes) mesh.layout = mk::kSkinned48;
  write_seed(folder, "skinned_35_48", mk::Style::Resources, 0, mk::write_skinned_model(packed).model);
  auto other = fixture_skinned(mk::Style::Resources, 0, false);
  // Only the second mesh gets two UV layers, so this seed mixes meshes with different layer
  // counts.
  other.meshes[1].uv_layers = 2;
  write_seed(folder, "skinned_other", mk::Style::Resources, 3, mk::write_skinned_model(other).model);
  write_seed(folder, "skinned_index", mk::Style::Index, 3,
             mk::write_skinned_model(fixture_skinned(mk::Style::Index, 0, false)).model);
  write_seed(folder, "static_48", mk::Style::Resources, 3,
             mk::write_static_model(fixture_static(mk::Style::Resources, 0, mk::kStatic48)));
  write_seed(folder, "static_40_v44", mk::Style::Resources, 1,
             mk::write_static_model(fixture_static(mk::Style::Resources, 44, mk::kStatic40)));
  write_seed(folder, "static_v62", mk::Style::Resources, 2,
             mk::write_static_model(fixture_static(mk::Style::Resources, 62, mk::kStatic40)));
  write_seed(folder, "static_index", mk::Style::Index, 3,
             mk::write_static_model(fixture_static(mk::Style::Index, 0, 0)));
  return 0;
}
