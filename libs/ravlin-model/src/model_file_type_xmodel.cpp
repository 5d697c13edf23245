// XModel export, version 6: bones with model-space transforms, every vertex
// numbered across meshes with its summed bone weights, every triangle with
// per-corner normal, colour and uv sets (corners c, a, b), one object per
// mesh and one Phong material per material, plus a default material when a
// mesh without material has faces.

#include <array>
#include <span>
#include <string_view>
#include <utility>

#include "ravlin/model/model_writer.hpp"
#include "ravlin/model/text_model_conventions.hpp"

namespace ravlin::model {
namespace {

// Texture paths longer than this leave the material's colour field empty.
constexpr std::size_t kMaxTexturePath = 121;

// These twelve fixed lines follow every MATERIAL line, both for the model's materials and for the
// default material.
constexpr std::array<std::string_view, 12> kMaterialLines = {
    "COLOR 0.000000 0.000000 0.000000 1.000000",
    "TRANSPARENCY 0.000000 0.000000 0.000000 1.000000",
    "AMBIENTCOLOR 1.000000 1.000000 1.000000 1.000000",
    "INCANDESCENCE 0.000000 0.000000 0.000000 1.000000",
    "COEFFS 0.800000 0.000000",
    "GLOW 0.000000 0",
    "REFRACTIVE 6 1.000000",
    "SPECULARCOLOR 0.500000 0.500000 0.500000 1.000000",
    "REFLECTIVECOLOR 0.000000 0.000000 0.000000 1.000000",
    "REFLECTIVE 1 0.500000",
    "BLINN -1.000000 -1.000000",
    "PHONG 20.000000",
};

// "KEY x, y, z"
void set_comma_line(std::string& line, std::string_view key, float x, float y, float z) {
  // assign replaces whatever the line buffer held before; with fixed six-decimal values, "SCALE"
  // gives a line like "SCALE 1.000000, 1.000000, 1.000000".
  line.assign(key);
  line.push_back(' ');
  append_fixed6(line, x);
  line += ", ";
  append_fixed6(line, y);
  line += ", ";
  append_fixed6(line, z);
}

Result<void, ModelWriteError> write_material_lines(TextFileWriter& out) {
  for (std::string_view text : kMaterialLines) RAVLIN_TRY(out.write_line(text));
  return ok;
}

// Writes the sections in file order: header, bone list, bone transforms, vertices, faces, objects
// and materials; the first failed line write returns its error.
Result<void, ModelWriteError> write_xmodel_body(TextFileWriter& out, const Model& model) {
  const Skeleton& skeleton = written_skeleton(model);
  // root_only marks a model with no bones of its own; it is passed to weights.build for every
  // vertex.
  const bool root_only = model.skeleton.bones.empty();
  const auto& bones = skeleton.bones;
  RAVLIN_TRY(write_header_lines(out, "//"));
  RAVLIN_TRY(out.write_line("MODEL"));
  RAVLIN_TRY(out.write_line("VERSION 6"));
  out.start("NUMBONES ");
  append_integer(out.line(), bones.size());
  RAVLIN_TRY(out.end_line());
  for (std::size_t i = 0; i < bones.size(); ++i) {
    std::string& line = out.start("BONE ");
    append_integer(line, i);
    line.push_back(' ');
    // The parent is written signed, so a root's parent appears as a negative number.
    append_signed(line, bones[i].parent);
    line += " \"";
    append_quoted_name(line, bone_name(skeleton, i));
    line.push_back('"');
    RAVLIN_TRY(out.end_line());
  }
  RAVLIN_TRY(out.write_line(""));
  for (std::size_t i = 0; i < bones.size(); ++i) {
    const Bone& bone = bones[i];
    out.start("BONE ");
    append_integer(out.line(), i);
    RAVLIN_TRY(out.end_line());
    // OFFSET is the bone's world position and SCALE its local scale, followed by three axis lines
    // taken from the world rotation.
    set_comma_line(out.line(), "OFFSET", bone.world_position.x, bone.world_position.y, bone.world_position.z);
    RAVLIN_TRY(out.end_line());
    set_comma_line(out.line(), "SCALE", bone.local_scale.x, bone.local_scale.y, bone.local_scale.z);
    RAVLIN_TRY(out.end_line());
    const Matrix4 r = quaternion_to_matrix(bone.world_rotation);
    for (std::size_t column = 0; column < 3; ++column) {
      static constexpr std::array<std::string_view, 3> kAxes = {"X", "Y", "Z"};
      // The axis line for X, Y or Z is the matching column of the rotation matrix, with rows 0 to
      // 2 as its three values.
      set_comma_line(out.line(), kAxes[column], at(r, 0, column), at(r, 1, column), at(r, 2, column));
      RAVLIN_TRY(out.end_line());
    }
    RAVLIN_TRY(out.write_line(""));
  }

  const std::size_t total_vertices = model.vertex_count();
  // More than 65535 vertices across all meshes switches to NUMVERTS32 and VERT32 keys; for
  // example, 70000 vertices use the 32-bit keys in both the vertex and the face sections.
  const bool wide = total_vertices > 65535;
  const std::string_view vert_key = wide ? "VERT32 " : "VERT ";
  out.start(wide ? "NUMVERTS32 " : "NUMVERTS ");
  append_integer(out.line(), total_vertices);
  RAVLIN_TRY(out.end_line());
  VertexWeightMap weights;
  // Vertices are numbered across meshes in mesh order, so mesh 1's vertex 0 comes right after mesh
  // 0's last vertex.
  std::uint64_t global = 0;
  for (const Mesh& mesh : model.meshes) {
    for (std::size_t v = 0; v < mesh.vertices.len(); ++v, ++global) {
      out.start(vert_key);
      append_integer(out.line(), global);
      RAVLIN_TRY(out.end_line());
      const Vec3 p = mesh.vertices.position(v);
      set_comma_line(out.line(), "OFFSET", p.x, p.y, p.z);
      RAVLIN_TRY(out.end_line());
      weights.build(mesh.vertices, v, root_only);
      // A vertex without weight slots (a static mesh) belongs wholly to
      // bone 0, the root every XModel file has: readers drop a vertex that
      // no bone holds, and with it the whole mesh.
      static constexpr std::pair<std::uint16_t, float> kWholeOnRoot[] = {{0, 1.0f}};
      const std::span<const std::pair<std::uint16_t, float>> entries =
          mesh.vertices.maximum_influence() == 0 ? std::span(kWholeOnRoot) : std::span(weights.entries());
      out.start("BONES ");
      append_integer(out.line(), entries.size());
      RAVLIN_TRY(out.end_line());
      for (const auto& [bone, value] : entries) {
        std::string& line = out.start("BONE ");
        append_integer(line, bone);
        line.push_back(' ');
        append_fixed6(line, value);
        RAVLIN_TRY(out.end_line());
      }
    }
  }

  std::uint64_t face_count = 0;
  for (const Mesh& mesh : model.meshes) face_count += mesh.faces.size();
  out.start("NUMFACES ");
  append_integer(out.line(), face_count);
  RAVLIN_TRY(out.end_line());
  bool default_material_used = false;
  // first_vertex moves ahead by each mesh's vertex count after that mesh's faces, matching the
  // numbering used in the vertex pass, so a corner's global number is first_vertex plus its local
  // index.
  std::uint64_t first_vertex = 0;
  for (std::size_t m = 0; m < model.meshes.size(); ++m) {
    const Mesh& mesh = model.meshes[m];
    const VertexBuffer& vertices = mesh.vertices;
    // A mesh with no material gets index materials.size(), the index the default material is given
    // at the end.
    const std::size_t material = mesh.material_index.value_or(model.materials.size());
    // The default material is counted only when a mesh without a material actually has faces.
    if (!mesh.material_index && !mesh.faces.empty()) default_material_used = true;
    const std::uint32_t uv_layers = vertices.uv_layer_count();
    const bool has_colour = vertices.colour_layer_count() > 0;
    for (const Face& face : mesh.faces) {
      // A mesh index above 255 uses the TRI16 key.
      std::string& tri = out.start(m > 255 ? "TRI16 " : "TRI ");
      append_integer(tri, m);
      tri.push_back(' ');
      append_integer(tri, material);
      tri += " 0 0";
      RAVLIN_TRY(out.end_line());
      // The corners are written in c, a, b order, each with its own normal, colour and uv lines.
      for (std::uint32_t corner : {face.c, face.a, face.b}) {
        out.start(vert_key);
        append_integer(out.line(), first_vertex + corner);
        RAVLIN_TRY(out.end_line());
        const Vec3 n = vertices.normal(corner);
        std::string& normal = out.start("NORMAL");
        for (float value : {n.x, n.y, n.z}) {
          normal.push_back(' ');
          append_fixed6(normal, value);
        }
        RAVLIN_TRY(out.end_line());
        std::string& colour_line = out.start("COLOR");
        // Only colour layer 0 is used; a mesh with no colour layers writes opaque white.
        const Rgba8 c = has_colour ? vertices.colour(corner, 0) : Rgba8{255, 255, 255, 255};
        for (std::uint8_t byte : {c.r, c.g, c.b, c.a}) {
          colour_line.push_back(' ');
          // Each byte is scaled to the range 0 to 1, for example 128 / 255 gives 0.501961.
          append_fixed6(colour_line, static_cast<float>(byte) / 255.0f);
        }
        RAVLIN_TRY(out.end_line());
        std::string& uv_line = out.start("UV ");
        // A mesh with no uv layers still writes one layer, with the values 0 and 0.
        append_integer(uv_line, uv_layers == 0 ? 1 : uv_layers);
        if (uv_layers == 0) uv_line += " 0.000000 0.000000";
        for (std::uint32_t k = 0; k < uv_layers; ++k) {
          const Vec2 uv = vertices.uv(corner, k);
          uv_line.push_back(' ');
          append_fixed6(uv_line, uv.x);
          uv_line.push_back(' ');
          append_fixed6(uv_line, uv.y);
        }
        RAVLIN_TRY(out.end_line());
      }
    }
    first_vertex += vertices.len();
  }

  out.start("NUMOBJECTS ");
  append_integer(out.line(), model.meshes.size());
  RAVLIN_TRY(out.end_line());
  for (std::size_t m = 0; m < model.meshes.size(); ++m) {
    std::string& line = out.start("OBJECT ");
    append_integer(line, m);
    line += " \"RavlinMesh_";
    append_integer(line, m);
    line.push_back('"');
    RAVLIN_TRY(out.end_line());
  }

  out.start("NUMMATERIALS ");
  // The count includes the default material when a face uses it.
  append_integer(out.line(), model.materials.size() + (default_material_used ? 1 : 0));
  RAVLIN_TRY(out.end_line());
  for (std::size_t i = 0; i < model.materials.size(); ++i) {
    const Material& material = model.materials[i];
    std::string& line = out.start("MATERIAL ");
    append_integer(line, i);
    line += " \"";
    append_quoted_name(line, material.name);
    line += "\" \"Phong\" \"";
    const std::string* texture = single_texture_file_name(material);
    // The colour field gets a texture only when single_texture_file_name returns a file and its
    // name is at most kMaxTexturePath characters long.
    if (texture != nullptr && texture->size() <= kMaxTexturePath) {
      line += "color:";
      append_quoted_name(line, *texture);
    }
    line.push_back('"');
    RAVLIN_TRY(out.end_line());
    RAVLIN_TRY(write_material_lines(out));
  }
  if (default_material_used) {
    out.start("MATERIAL ");
    append_integer(out.line(), model.materials.size());
    out.line() += " \"default_material\" \"Phong\" \"\"";
    RAVLIN_TRY(out.end_line());
    RAVLIN_TRY(write_material_lines(out));
  }
  return ok;
}

}  // namespace

// Validates the model, builds the file path with "xmodel_export", opens the writer and writes the
// body; the result of finish() is returned.
Result<void, ModelWriteError> write_model_xmodel(const std::filesystem::path& path, const Model& model) {
  RAVLIN_TRY(validate_for_writing(model, ModelFileType::XModel));
  RAVLIN_TRY_ASSIGN(const auto file_path, text_file_path(path, "xmodel_export"));
  RAVLIN_TRY_ASSIGN(auto out, TextFileWriter::create(file_path));
  RAVLIN_TRY(write_xmodel_body(out, model));
  return out.finish();
}

}  // namespace ravlin::model
