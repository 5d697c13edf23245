// Wavefront OBJ with its MTL material library. Vertices are not shared:
// every face gets three v, vn and (with uvs) vt lines of its own, and the
// face line lists its corners c, b, a.

#include <array>
#include <string_view>

#include "ravlin/model/model_writer.hpp"
#include "ravlin/model/text_model_conventions.hpp"
#include "ravlin/utils/utf8.hpp"

namespace ravlin::model {
namespace {

constexpr std::string_view kDefaultMaterial = "default_material";

// Picks the keyword by the usage's integer value, and any value past the 14 entries falls back to
// the last key. Neighbouring usages can share one key, so a material may list the same key twice.
std::string_view mtl_key(MaterialTextureUsage usage) {
  static constexpr std::array<std::string_view, 14> kKeys = {"map_Kd", "map_Kd",    "map_Ks", "norm",   "map_Ke",
                                                             "emask",  "estrength", "map_Pr", "map_Pr", "map_RMA",
                                                             "aniso",  "detail",    "map_Pm", "map_Unk"};
  const auto index = static_cast<std::size_t>(usage);
  return index < kKeys.size() ? kKeys[index] : kKeys.back();
}

// Replaces the line's contents with assign rather than appending to them. That is why callers pass
// out.line() without calling start first.
void append_vec3_line(std::string& line, std::string_view key, Vec3 v) {
  line.assign(key);
  line.push_back(' ');
  append_fixed6(line, v.x);
  line.push_back(' ');
  append_fixed6(line, v.y);
  line.push_back(' ');
  append_fixed6(line, v.z);
}

// One corner group: V/T/V with uvs, V//V without.
void append_corner(std::string& line, std::uint64_t vertex, const std::uint64_t* texture) {
  line.push_back(' ');
  append_integer(line, vertex);
  line.push_back('/');
  // With a null texture the two slashes end up adjacent, giving the V//V form.
  if (texture != nullptr) append_integer(line, *texture);
  line.push_back('/');
  append_integer(line, vertex);
}

Result<void, ModelWriteError> write_obj_body(TextFileWriter& out, const std::filesystem::path& path,
                                             const Model& model) {
  RAVLIN_TRY(write_header_lines(out, "#"));
  RAVLIN_TRY(out.write_line(""));
  // The library's file name; left empty when the stem is not valid Unicode.
  std::string stem = path_stem_text(path);
#ifndef _WIN32
  if (!utils::is_valid_utf8(path.stem().native())) stem.clear();
#endif
  out.start("mtllib ");
  append_line_value(out.line(), stem);
  out.line() += ".mtl";
  RAVLIN_TRY(out.end_line());
  RAVLIN_TRY(out.write_line(""));

  // Positions, uvs and normals are written as three separate blocks, each in the same mesh, face
  // and corner order (a, b, c). That shared order is what lets the face pass compute indices by
  // counting instead of looking them up.
  for (const Mesh& mesh : model.meshes) {
    for (const Face& face : mesh.faces) {
      for (std::uint32_t corner : {face.a, face.b, face.c}) {
        append_vec3_line(out.line(), "v", mesh.vertices.position(corner));
        RAVLIN_TRY(out.end_line());
      }
    }
  }
  for (const Mesh& mesh : model.meshes) {
    // A mesh without uvs adds no vt lines, so the texture counter below advances only for meshes
    // with uvs. The vertex counter advances for every mesh.
    if (mesh.vertices.uv_layer_count() == 0) continue;
    for (const Face& face : mesh.faces) {
      for (std::uint32_t corner : {face.a, face.b, face.c}) {
        const Vec2 uv = mesh.vertices.uv(corner, 0);
        std::string& line = out.start("vt ");
        append_fixed6(line, uv.x);
        line.push_back(' ');
        // V is flipped, so a uv.y of 0.25 is written as 0.750000.
        append_fixed6(line, 1.0f - uv.y);
        RAVLIN_TRY(out.end_line());
      }
    }
  }
  for (const Mesh& mesh : model.meshes) {
    for (const Face& face : mesh.faces) {
      for (std::uint32_t corner : {face.a, face.b, face.c}) {
        append_vec3_line(out.line(), "vn", mesh.vertices.normal(corner));
        RAVLIN_TRY(out.end_line());
      }
    }
  }

  // 64-bit numbers: a 32-bit counter would wrap to negative (relative) indices.
  std::uint64_t n = 1;
  std::uint64_t t = 1;
  for (const Mesh& mesh : model.meshes) {
    // The group line and the usemtl line both carry the material name, or kDefaultMaterial when
    // the mesh has none.
    for (std::string_view key : {std::string_view("g "), std::string_view("usemtl ")}) {
      out.start(key);
      if (mesh.material_index) {
        append_bare_token(out.line(), model.materials[*mesh.material_index].name);
      } else {
        out.line() += kDefaultMaterial;
      }
      RAVLIN_TRY(out.end_line());
    }
    const bool has_uvs = mesh.vertices.uv_layer_count() > 0;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
      std::string& line = out.start("f");
      // The face's corners a, b, c were written at n, n+1 and n+2, so listing k = 2, 1, 0 emits
      // them as c, b, a. For example, if the first mesh has one face and no uvs and the second has
      // uvs, the second mesh's first face gets n=4, t=1 and reads "f 6/3/6 5/2/5 4/1/4".
      for (std::uint64_t k : {2u, 1u, 0u}) {
        const std::uint64_t texture = t + k;
        append_corner(line, n + k, has_uvs ? &texture : nullptr);
      }
      RAVLIN_TRY(out.end_line());
      n += 3;
      if (has_uvs) t += 3;
    }
  }
  return ok;
}

// Each material gets the same four fixed lines whatever its own data holds, followed by one line
// per texture that is kept.
Result<void, ModelWriteError> write_mtl_body(TextFileWriter& out, const Model& model) {
  for (const Material& material : model.materials) {
    out.start("newmtl ");
    append_bare_token(out.line(), material.name);
    RAVLIN_TRY(out.end_line());
    for (std::string_view text : {"illium 4", "Kd 0.00 0.00 0.00", "Ka 0.00 0.00 0.00", "Ks 0.50 0.50 0.50"}) {
      RAVLIN_TRY(out.write_line(text));
    }
    for (const MaterialTexture& texture : material.textures()) {
      // A texture is dropped only when it has neither a layer reference nor a texture key. For the
      // ones kept, the value written is file_name.
      if (texture.layer_reference.empty() && texture.texture_key == 0) continue;
      out.start(mtl_key(texture.usage));
      out.line().push_back(' ');
      append_line_value(out.line(), texture.file_name);
      RAVLIN_TRY(out.end_line());
    }
  }
  return ok;
}

}  // namespace

// Both writers are created before either body is written. The OBJ is finished before the MTL, and
// any failure returns at once, leaving the later steps undone.
Result<void, ModelWriteError> write_model_obj(const std::filesystem::path& path, const Model& model) {
  RAVLIN_TRY(validate_for_writing(model, ModelFileType::Obj));
  RAVLIN_TRY_ASSIGN(const auto obj_path, text_file_path(path, "obj"));
  RAVLIN_TRY_ASSIGN(const auto mtl_path, text_file_path(path, "mtl"));
  RAVLIN_TRY_ASSIGN(auto obj, TextFileWriter::create(obj_path));
  RAVLIN_TRY_ASSIGN(auto mtl, TextFileWriter::create(mtl_path));
  RAVLIN_TRY(write_obj_body(obj, path, model));
  RAVLIN_TRY(write_mtl_body(mtl, model));
  RAVLIN_TRY(obj.finish());
  return mtl.finish();
}

}  // namespace ravlin::model
