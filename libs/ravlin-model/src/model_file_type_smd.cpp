// Valve SMD reference file: the skeleton in its bind pose (local transforms,
// Euler radians), then per mesh its triangles, one material line per
// triangle and the corners c, b, a with their summed bone weights.

#include <string_view>

#include "ravlin/model/model_writer.hpp"
#include "ravlin/model/text_model_conventions.hpp"

namespace ravlin::model {
namespace {

// A space goes before each value, so the result can follow directly after an index or the leading
// "0".
void append_three(std::string& line, float x, float y, float z) {
  for (float value : {x, y, z}) {
    line.push_back(' ');
    append_fixed6(line, value);
  }
}

Result<void, ModelWriteError> write_smd_body(TextFileWriter& out, const Model& model) {
  RAVLIN_TRY(out.write_line("version 1"));
  RAVLIN_TRY(write_header_lines(out, "//"));
  RAVLIN_TRY(out.write_line("nodes"));
  const Skeleton& skeleton = written_skeleton(model);
  // True when the model's own skeleton has no bones. It is handed to the weight builder for every
  // corner.
  const bool root_only = model.skeleton.bones.empty();
  const auto& bones = skeleton.bones;
  for (std::size_t i = 0; i < bones.size(); ++i) {
    std::string& line = out.line();
    append_integer(line, i);
    line += " \"";
    append_quoted_name(line, bone_name(skeleton, i));
    line += "\" ";
    // The parent is written signed, so a negative parent value stays negative in the nodes block.
    append_signed(line, bones[i].parent);
    RAVLIN_TRY(out.end_line());
  }
  // Closes the nodes block, then opens a single skeleton frame at time 0 that holds the bind pose.
  for (std::string_view text : {"end", "skeleton", "time 0"}) RAVLIN_TRY(out.write_line(text));
  for (std::size_t i = 0; i < bones.size(); ++i) {
    std::string& line = out.line();
    append_integer(line, i);
    const Vec3 p = bones[i].local_position;
    append_three(line, p.x, p.y, p.z);
    const Vec3 angles = bone_euler_angles(bones[i].local_rotation);
    append_three(line, angles.x, angles.y, angles.z);
    RAVLIN_TRY(out.end_line());
  }
  RAVLIN_TRY(out.write_line("end"));

  // Built once and rebuilt for each corner. Its entries are read right after each build, before
  // the next corner overwrites them.
  VertexWeightMap weights;
  for (const Mesh& mesh : model.meshes) {
    RAVLIN_TRY(out.write_line("triangles"));
    // The material name is resolved once per mesh and repeated before every triangle.
    std::string material = "default_material";
    if (mesh.material_index) {
      material.clear();
      append_line_value(material, model.materials[*mesh.material_index].name);
    }
    const VertexBuffer& vertices = mesh.vertices;
    const bool has_uvs = vertices.uv_layer_count() > 0;
    for (const Face& face : mesh.faces) {
      RAVLIN_TRY(out.write_line(material));
      // The corners go out as c, b, a, the same reversed order the OBJ faces use.
      for (std::uint32_t corner : {face.c, face.b, face.a}) {
        // Each corner line reads "0", position, normal, uv, weight count, then bone and weight
        // pairs, e.g. "0 px py pz nx ny nz u v 2 b0 w0 b1 w1".
        std::string& line = out.start("0");
        const Vec3 p = vertices.position(corner);
        append_three(line, p.x, p.y, p.z);
        const Vec3 n = vertices.normal(corner);
        append_three(line, n.x, n.y, n.z);
        const Vec2 uv = has_uvs ? vertices.uv(corner, 0) : Vec2{};
        line.push_back(' ');
        append_fixed6(line, uv.x);
        line.push_back(' ');
        // V is flipped as in the OBJ writer, so 0.25 is written as 0.750000.
        append_fixed6(line, 1.0f - uv.y);
        weights.build(vertices, corner, root_only);
        line.push_back(' ');
        append_integer(line, weights.entries().size());
        for (const auto& [bone, value] : weights.entries()) {
          line.push_back(' ');
          append_integer(line, bone);
          line.push_back(' ');
          append_fixed6(line, value);
        }
        RAVLIN_TRY(out.end_line());
      }
    }
    RAVLIN_TRY(out.write_line("end"));
  }
  return ok;
}

}  // namespace

// Validates the model for SMD, then writes one file and finishes it only if the body succeeded.
Result<void, ModelWriteError> write_model_smd(const std::filesystem::path& path, const Model& model) {
  RAVLIN_TRY(validate_for_writing(model, ModelFileType::Smd));
  RAVLIN_TRY_ASSIGN(const auto smd_path, text_file_path(path, "smd"));
  RAVLIN_TRY_ASSIGN(auto out, TextFileWriter::create(smd_path));
  RAVLIN_TRY(write_smd_body(out, model));
  return out.finish();
}

}  // namespace ravlin::model
