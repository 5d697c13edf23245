// XNALara ASCII mesh ("mesh.ascii"): one value group per line, bones with
// their model-space positions, every uv layer as stored, colour layer 0 and
// the four largest bone weights of each vertex (slots of one bone summed),
// normalised. No header.

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "ravlin/model/model_writer.hpp"
#include "ravlin/model/text_model_conventions.hpp"

namespace ravlin::model {
namespace {

// Four bone and weight places; places that get no weight keep bone 0 with weight 0.
struct TopFour {
  std::array<std::uint16_t, 4> bones{};
  std::array<float, 4> weights{};
};

// The slots summed per bone (in f32, slot order; a bone keeps the place of
// its first slot; without bones every slot is the root bone's), then the
// four heaviest of those sums in descending order: an equal weight does not
// pass an earlier one, and a weight of 0 or less never enters. Places left
// free keep bone 0 with weight 0. `summed` is scratch reused across vertices.
TopFour top_four_weights(const VertexBuffer& vertices, std::size_t vertex, bool root_only,
                         std::vector<VertexWeight>& summed) {
  // Clearing keeps the vector's capacity, so its storage is reused from one vertex to the next.
  summed.clear();
  const std::uint32_t slots = vertices.maximum_influence();
  for (std::uint32_t slot = 0; slot < slots; ++slot) {
    VertexWeight weight = vertices.weight(vertex, slot);
    // Without bones of its own, every slot goes to bone 0, so all of a vertex's slots add into one
    // entry.
    if (root_only) weight.bone = 0;
    const auto same = std::find_if(summed.begin(), summed.end(),
                                   [&](const VertexWeight& entry) { return entry.bone == weight.bone; });
    if (same == summed.end()) {
      summed.push_back(weight);
    } else {
      same->value = same->value + weight.value;
    }
  }
  TopFour top;
  for (const VertexWeight& entry : summed) {
    std::uint16_t bone = entry.bone;
    float weight = entry.value;
    // A sum moves into the first place it strictly beats, and the value it pushes out moves on
    // down. For example, sums A 0.5, B 0.3, C 0.5 give A 0.5, C 0.5, B 0.3, then 0.
    for (std::size_t i = 0; i < 4; ++i) {
      if (weight > top.weights[i]) {
        std::swap(bone, top.bones[i]);
        std::swap(weight, top.weights[i]);
      }
    }
  }
  // Normalises the four kept weights, for example 0.6 and 0.2 become 0.75 and 0.25.
  const float sum = 0.0f + top.weights[0] + top.weights[1] + top.weights[2] + top.weights[3];
  // A sum at or below this threshold leaves the weights as they are, so a vertex with no positive
  // weight stays all zero.
  if (sum > 1.1920929e-7f) {
    for (float& weight : top.weights) weight = weight / sum;
  }
  return top;
}

void append_three(std::string& line, Vec3 v) {
  append_fixed6(line, v.x);
  line.push_back(' ');
  append_fixed6(line, v.y);
  line.push_back(' ');
  append_fixed6(line, v.z);
}

Result<void, ModelWriteError> write_integer_line(TextFileWriter& out, std::uint64_t value) {
  append_integer(out.line(), value);
  return out.end_line();
}

Result<void, ModelWriteError> write_xna_lara_body(TextFileWriter& out, const Model& model) {
  const Skeleton& skeleton = written_skeleton(model);
  const bool root_only = model.skeleton.bones.empty();
  const auto& bones = skeleton.bones;
  // The bone count comes first; then each bone takes three lines: its name, its signed parent and
  // its world position.
  RAVLIN_TRY(write_integer_line(out, bones.size()));
  for (std::size_t i = 0; i < bones.size(); ++i) {
    append_line_value(out.line(), bone_name(skeleton, i));
    RAVLIN_TRY(out.end_line());
    append_signed(out.line(), bones[i].parent);
    RAVLIN_TRY(out.end_line());
    append_three(out.line(), bones[i].world_position);
    RAVLIN_TRY(out.end_line());
  }
  RAVLIN_TRY(write_integer_line(out, model.meshes.size()));
  std::vector<VertexWeight> summed;
  for (std::size_t m = 0; m < model.meshes.size(); ++m) {
    const Mesh& mesh = model.meshes[m];
    const VertexBuffer& vertices = mesh.vertices;
    const std::uint32_t uv_layers = vertices.uv_layer_count();
    out.start("RavlinMesh");
    append_integer(out.line(), m);
    RAVLIN_TRY(out.end_line());
    // The uv layer count is written twice in a row, on two lines.
    RAVLIN_TRY(write_integer_line(out, uv_layers));
    RAVLIN_TRY(write_integer_line(out, uv_layers));
    // The name is "default_material" unless the mesh's material has a single texture file, which
    // then replaces it.
    std::string texture = "default_material";
    if (mesh.material_index) {
      if (const std::string* file = single_texture_file_name(model.materials[*mesh.material_index])) {
        texture.clear();
        append_line_value(texture, *file);
      }
    }
    // One texture line and one layer-index line for each uv layer, all naming the same texture.
    for (std::uint32_t k = 0; k < uv_layers; ++k) {
      RAVLIN_TRY(out.write_line(texture));
      RAVLIN_TRY(write_integer_line(out, k));
    }
    RAVLIN_TRY(write_integer_line(out, vertices.len()));
    const bool has_colour = vertices.colour_layer_count() > 0;
    for (std::size_t v = 0; v < vertices.len(); ++v) {
      append_three(out.line(), vertices.position(v));
      RAVLIN_TRY(out.end_line());
      append_three(out.line(), vertices.normal(v));
      RAVLIN_TRY(out.end_line());
      // Only colour layer 0 is written, as integers; with no colour layers it writes 255 255 255
      // 255.
      const Rgba8 colour = has_colour ? vertices.colour(v, 0) : Rgba8{255, 255, 255, 255};
      std::string& line = out.line();
      append_integer(line, colour.r);
      line.push_back(' ');
      append_integer(line, colour.g);
      line.push_back(' ');
      append_integer(line, colour.b);
      line.push_back(' ');
      append_integer(line, colour.a);
      RAVLIN_TRY(out.end_line());
      for (std::uint32_t k = 0; k < uv_layers; ++k) {
        const Vec2 uv = vertices.uv(v, k);
        append_fixed6(out.line(), uv.x);
        out.line().push_back(' ');
        append_fixed6(out.line(), uv.y);
        RAVLIN_TRY(out.end_line());
      }
      const TopFour top = top_four_weights(vertices, v, root_only, summed);
      for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0) out.line().push_back(' ');
        append_integer(out.line(), top.bones[i]);
      }
      RAVLIN_TRY(out.end_line());
      for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0) out.line().push_back(' ');
        append_fixed6(out.line(), top.weights[i]);
      }
      RAVLIN_TRY(out.end_line());
    }
    RAVLIN_TRY(write_integer_line(out, mesh.faces.size()));
    // Faces keep the stored a, b, c order, with indices local to the mesh.
    for (const Face& face : mesh.faces) {
      std::string& line = out.line();
      append_integer(line, face.a);
      line.push_back(' ');
      append_integer(line, face.b);
      line.push_back(' ');
      append_integer(line, face.c);
      RAVLIN_TRY(out.end_line());
    }
  }
  return ok;
}

}  // namespace

// Validates the model, builds the path with "mesh.ascii", opens the writer, writes the body and
// returns the result of finish().
Result<void, ModelWriteError> write_model_xna_lara(const std::filesystem::path& path, const Model& model) {
  RAVLIN_TRY(validate_for_writing(model, ModelFileType::XnaLara));
  RAVLIN_TRY_ASSIGN(const auto file_path, text_file_path(path, "mesh.ascii"));
  RAVLIN_TRY_ASSIGN(auto out, TextFileWriter::create(file_path));
  RAVLIN_TRY(write_xna_lara_body(out, model));
  return out.finish();
}

}  // namespace ravlin::model
