/*
 * Shared helpers for the text model writers. validate_for_writing runs the model's own validation,
 * then rejects non-finite values, but only the values the chosen file type writes, as listed in
 * WrittenNumbers. The number appenders format floats and integers through to_chars. The escaping
 * appenders rewrite characters that would break a token, a quoted name or a line. TextFileWriter
 * builds text in an internal line buffer and writes it to the output file on end_line, write_line
 * or a spill past 4096 bytes; finish commits the file.
 */
#include "ravlin/model/text_model_conventions.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <new>
#include <system_error>
#include <variant>

#include "ravlin/model/model_file_type_fbx.hpp"
#include "ravlin/utils/utf8.hpp"

namespace ravlin::model {
namespace {

// C0 controls, DEL and the C1 range 0x80 to 0x9F.
bool is_control(char32_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F); }

// Appends the name with every scalar value for which `replace` holds
// written as "_"; ill-formed sequences become U+FFFD.
template <class Replace>
void append_escaped(std::string& out, std::string_view name, Replace replace) {
  // ASCII bytes take a fast path; decode_utf8 consumes multi-byte sequences and moves pos past
  // them.
  std::size_t pos = 0;
  while (pos < name.size()) {
    const auto byte = static_cast<unsigned char>(name[pos]);
    if (byte < 0x80) {
      out.push_back(replace(char32_t{byte}) ? '_' : static_cast<char>(byte));
      ++pos;
      continue;
    }
    const char32_t c = utils::decode_utf8(name, pos);
    if (replace(c)) {
      out.push_back('_');
    } else {
      utils::append_utf8(out, c);
    }
  }
}

// Non-finite values get the system's own spelling; to_chars writes "nan" and "-nan".
bool append_non_finite(std::string& out, float value) {
  if (std::isnan(value)) {
    // The sign of a NaN is dropped, so every NaN is written as "NaN".
    out += "NaN";
    return true;
  }
  if (std::isinf(value)) {
    out += value < 0.0f ? "-inf" : "inf";
    return true;
  }
  return false;
}

}  // namespace

Result<std::filesystem::path, ModelWriteError> text_file_path(const std::filesystem::path& path,
                                                              std::string_view extension) {
  const std::filesystem::path name = path.filename();
  // For "mesh.smd" with extension "obj" the result is "mesh.obj"; "mesh" also becomes "mesh.obj".
  if (name.empty() || name == "." || name == "..") return Err{ModelWriteError::no_file_name()};
  std::filesystem::path result = path;
  result.replace_extension(utils::path_from_utf8(std::string(".").append(extension)));
  return result;
}

std::string path_stem_text(const std::filesystem::path& path) { return utils::path_to_utf8(path.stem()); }

namespace {

template <typename... Floats>
bool finite(Floats... values) {
  // Fold over all arguments; true only when every value is neither infinite nor NaN.
  return (std::isfinite(values) && ...);
}
bool finite(const Vec2& v) { return finite(v.x, v.y); }
bool finite(const Vec3& v) { return finite(v.x, v.y, v.z); }
bool finite(const Quaternion& q) { return finite(q.x, q.y, q.z, q.w); }
template <std::size_t N>
bool finite(const std::array<float, N>& values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// The numbers one file type writes, of what a model holds.
struct WrittenNumbers {
  std::uint32_t uv_layers = 0;  // the first this many uv layers of each vertex
  bool weights = false;         // sums of weight slots
  bool local_position = false;
  bool local_rotation = false;  // and the rotation matrices and Euler angles made from it
  bool local_scale = false;
  bool world_position = false;
  bool world_rotation = false;  // and its rotation matrix
  bool world_matrix = false;    // world position, rotation, scale and Bone::world_matrix
  bool everything = false;      // every number held: blend shapes, hairs, IK handles, constraints, values
};

WrittenNumbers written_numbers(ModelFileType type) {
  // Using min with the layer count later, UINT32_MAX means every uv layer the buffer holds.
  constexpr std::uint32_t all = UINT32_MAX;
  switch (type) {
    case ModelFileType::Obj:
      return {.uv_layers = 1};
    case ModelFileType::Smd:
      return {.uv_layers = 1, .weights = true, .local_position = true, .local_rotation = true};
    case ModelFileType::XnaLara:
      return {.uv_layers = all, .weights = true, .world_position = true};
    case ModelFileType::XModel:
      return {.uv_layers = all, .weights = true, .local_scale = true, .world_position = true, .world_rotation = true};
    case ModelFileType::Maya:
      return {.uv_layers = all, .weights = true, .local_position = true, .local_rotation = true, .local_scale = true};
    case ModelFileType::Fbx:
      return {.uv_layers = all,
              .weights = true,
              .local_position = true,
              .local_rotation = true,
              .local_scale = true,
              .world_matrix = true};
    case ModelFileType::Tesk:
      // Tesk, and any value not named above, falls through to the full set, in which every number
      // is checked.
      break;
  }
  return {.uv_layers = all,
          .weights = true,
          .local_position = true,
          .local_rotation = true,
          .local_scale = true,
          .world_position = true,
          .world_rotation = true,
          .world_matrix = true,
          .everything = true};
}

bool finite_bone(const Bone& bone, const WrittenNumbers& written) {
  // A rotation whose squared length is a tiny subnormal overflows the matrices' 2 / n.
  if (written.local_position && !finite(bone.local_position)) return false;
  // Every value derived from the local rotation is checked too, so a quaternion whose own
  // components are finite can still fail when a derived matrix or angle overflows.
  if (written.local_rotation &&
      !(finite(bone.local_rotation) && finite(quaternion_to_matrix(bone.local_rotation)) &&
        finite(bone_euler_angles(bone.local_rotation)) && finite(fbx_euler_degrees(bone.local_rotation)))) {
    return false;
  }
  if (written.local_scale && !finite(bone.local_scale)) return false;
  if (written.world_position && !finite(bone.world_position)) return false;
  if (written.world_rotation &&
      !(finite(bone.world_rotation) && finite(quaternion_to_matrix(bone.world_rotation)))) {
    return false;
  }
  // The world scale is checked only through this flag, because only the full world matrix uses it.
  if (written.world_matrix && !(finite(bone.world_position) && finite(bone.world_rotation) &&
                                finite(bone.world_scale) && finite(bone.world_matrix()))) {
    return false;
  }
  return true;
}

bool finite_vertex(const VertexBuffer& vertices, std::size_t v, const WrittenNumbers& written) {
  // The position and normal are checked for every file type.
  if (!finite(vertices.position(v)) || !finite(vertices.normal(v))) return false;
  // With uv_layers 1 only layer 0 is checked; a buffer with no layers checks none.
  for (std::uint32_t k = 0; k < std::min(vertices.uv_layer_count(), written.uv_layers); ++k) {
    if (!finite(vertices.uv(v, k))) return false;
  }
  if (!written.weights) return true;
  // Every sum a writer forms over some of the slots stays below this one.
  float magnitude = 0.0f;
  for (std::uint32_t slot = 0; slot < vertices.maximum_influence(); ++slot) {
    // Summing absolute values bounds any partial sum a writer forms. For example, two slots of
    // 3e38 each overflow to inf here and reject the vertex, although each weight alone is finite.
    // A NaN weight also makes the sum NaN.
    magnitude = magnitude + std::fabs(vertices.weight(v, slot).value);
  }
  return std::isfinite(magnitude);
}

// Stops at the first failure, whose error names the item by index: a bone, mesh and vertex, an IK
// handle, a constraint, a mesh and blend shape, a hair and particle, or a material and value.
Result<void, ModelError> check_numbers(const Model& model, const WrittenNumbers& written) {
  const Skeleton& skeleton = model.skeleton;
  for (std::size_t b = 0; b < skeleton.bones.size(); ++b) {
    if (!finite_bone(skeleton.bones[b], written)) return Err{ModelError{ModelErrorKind::NonFiniteBone, b}};
  }
  for (std::size_t m = 0; m < model.meshes.size(); ++m) {
    const Mesh& mesh = model.meshes[m];
    for (std::size_t v = 0; v < mesh.vertices.len(); ++v) {
      if (!finite_vertex(mesh.vertices, v, written)) return Err{ModelError{ModelErrorKind::NonFiniteVertex, m, v}};
    }
  }
  // The remaining data is written only by the file type that writes everything.
  if (!written.everything) return ok;
  for (std::size_t i = 0; i < skeleton.ik_handles.size(); ++i) {
    const auto& offset = skeleton.ik_handles[i].target_offset;
    if (offset && !finite(*offset)) return Err{ModelError{ModelErrorKind::NonFiniteIkHandle, i}};
  }
  for (std::size_t i = 0; i < skeleton.constraints.size(); ++i) {
    const Constraint& c = skeleton.constraints[i];
    // At most one of these is non-null; an offset of any other alternative is not checked.
    const Vec3* vector = std::get_if<Vec3>(&c.offset);
    const Quaternion* rotation = std::get_if<Quaternion>(&c.offset);
    if (!std::isfinite(c.weight) || (vector && !finite(*vector)) || (rotation && !finite(*rotation))) {
      return Err{ModelError{ModelErrorKind::NonFiniteConstraint, i}};
    }
  }
  for (std::size_t m = 0; m < model.meshes.size(); ++m) {
    const Mesh& mesh = model.meshes[m];
    for (std::size_t s = 0; s < mesh.blend_shapes.size(); ++s) {
      const BlendShape& shape = mesh.blend_shapes[s];
      const bool offsets = std::all_of(shape.target_offsets.begin(), shape.target_offsets.end(),
                                       [](const auto& target) { return finite(target.second); });
      if (!offsets || !std::isfinite(shape.target_scale)) {
        return Err{ModelError{ModelErrorKind::NonFiniteBlendShape, m, s}};
      }
    }
  }
  for (std::size_t h = 0; h < model.hairs.size(); ++h) {
    const auto& particles = model.hairs[h].particles;
    for (std::size_t p = 0; p < particles.size(); ++p) {
      if (!finite(particles[p])) return Err{ModelError{ModelErrorKind::NonFiniteHair, h, p}};
    }
  }
  for (std::size_t i = 0; i < model.materials.size(); ++i) {
    const auto& values = model.materials[i].values;
    for (std::size_t k = 0; k < values.size(); ++k) {
      // Only colour values carry floats to check; other material value kinds pass.
      const auto* linear = std::get_if<LinearColour>(&values[k].value);
      const auto* srgb = std::get_if<SrgbColour>(&values[k].value);
      if ((linear && !finite(linear->rgba)) || (srgb && !finite(srgb->rgba))) {
        return Err{ModelError{ModelErrorKind::NonFiniteMaterialValue, i, k}};
      }
    }
  }
  return ok;
}

}  // namespace

Result<void, ModelWriteError> validate_for_writing(const Model& model, ModelFileType type) {
  // Structural checks run first, so the number checks can rely on valid parent indices. Both kinds
  // of failure are wrapped as invalid_model.
  auto valid = model.validate();
  if (!valid) return Err{ModelWriteError::invalid_model(valid.error())};
  auto numbers = check_numbers(model, written_numbers(type));
  if (!numbers) return Err{ModelWriteError::invalid_model(numbers.error())};
  return ok;
}

void append_fixed6(std::string& out, float value) {
  if (append_non_finite(out, value)) return;
  // 39 integer digits at most for an f32, a sign, a point and six decimals.
  char buffer[64];
  // Always six decimals: 1.5f is written as "1.500000".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  out.append(buffer, result.ptr);
}

void append_shortest(std::string& out, float value) {
  if (append_non_finite(out, value)) return;
  // The smallest subnormal takes 45 decimals after the point.
  char buffer[96];
  // Fixed notation with no precision gives the shortest text that reads back to the same float,
  // never an exponent: 0.1f becomes "0.1" and 1e10f becomes "10000000000".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  out.append(buffer, result.ptr);
}

void append_integer(std::string& out, std::uint64_t value) {
  // A u64 has at most 20 decimal digits, and a signed value at most 19 plus a sign.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_signed(std::string& out, std::int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_bare_token(std::string& out, std::string_view name) {
  // Space and control characters become "_", so "left arm" is written as "left_arm" and stays one
  // token.
  append_escaped(out, name, [](char32_t c) { return c == U' ' || is_control(c); });
}

void append_quoted_name(std::string& out, std::string_view name) {
  // Only quotes and controls are replaced, so spaces stay inside the quoted name.
  append_escaped(out, name, [](char32_t c) { return c == U'"' || is_control(c); });
}

void append_line_value(std::string& out, std::string_view value) {
  // Replacing controls keeps a value, including any newline in it, on one line.
  append_escaped(out, value, [](char32_t c) { return is_control(c); });
}

std::string bone_name(const Skeleton& skeleton, std::size_t index) {
  const auto& name = skeleton.bones[index].name;
  if (name) return *name;
  // An unnamed bone at index 7 is written as "ravlin_bone_7".
  std::string text = "ravlin_bone_";
  append_integer(text, index);
  return text;
}

const Skeleton& written_skeleton(const Model& model) {
  // Built once, on first use: one unnamed root bone with parent -1. It lives for the whole
  // program, so the returned reference never dangles.
  static const Skeleton root_only = [] {
    Skeleton skeleton;
    skeleton.bones.emplace_back(std::nullopt, -1);
    return skeleton;
  }();
  // A model without bones is written with this single root, so every writer has at least one bone
  // to refer to.
  return model.skeleton.bones.empty() ? root_only : model.skeleton;
}

const std::string* single_texture_file_name(const Material& material) {
  const MaterialTexture* texture = material.base_colour_texture();
  // The pointer refers into the material and is valid only as long as the material is; it is null
  // when there is no base colour texture.
  return texture != nullptr ? &texture->file_name : nullptr;
}

// Rebuilds entries_ for one vertex as a list of (bone, summed weight) pairs sorted by bone, with
// duplicate bones merged. Slots (3, 0.5), (1, 0.2) and (3, 0.3) give [(1, 0.2), (3, 0.8)].
// Zero-weight slots still add an entry for their bone.
void VertexWeightMap::build(const VertexBuffer& vertices, std::size_t vertex, bool root_only) {
  entries_.clear();
  const std::uint32_t slots = vertices.maximum_influence();
  for (std::uint32_t slot = 0; slot < slots; ++slot) {
    VertexWeight weight = vertices.weight(vertex, slot);
    // With root_only every slot folds into bone 0, so the single entry holds the vertex's total
    // weight.
    if (root_only) weight.bone = 0;
    auto it = std::lower_bound(entries_.begin(), entries_.end(), weight.bone,
                               [](const auto& entry, std::uint16_t bone) { return entry.first < bone; });
    // lower_bound keeps the order; a bone not yet listed is inserted at its sorted place with
    // weight 0.
    if (it == entries_.end() || it->first != weight.bone) it = entries_.insert(it, {weight.bone, 0.0f});
    it->second = it->second + weight.value;
  }
}

// X, Y and Z angles in radians for a matrix of the form Rz*Ry*Rx. Here c is cos of the Y angle,
// taken from column 0.
Vec3 bone_euler_angles(const Quaternion& rotation) {
  const Matrix4 r = quaternion_to_matrix(rotation);
  const float r00 = at(r, 0, 0);
  const float r10 = at(r, 1, 0);
  const float c = std::sqrt(r00 * r00 + r10 * r10);
  // Near a Y angle of plus or minus 90 degrees, X and Z rotate about the same axis; below the
  // threshold Z is set to 0 and X is taken from rows 1 and 2 of column 1 and column 2.
  if (c > 0.00016f) {
    return {std::atan2(at(r, 2, 1), at(r, 2, 2)), std::atan2(-at(r, 2, 0), c), std::atan2(r10, r00)};
  }
  return {std::atan2(-at(r, 1, 2), at(r, 1, 1)), std::atan2(-at(r, 2, 0), c), 0.0f};
}

Result<TextFileWriter, ModelWriteError> TextFileWriter::create(const std::filesystem::path& path) {
  auto file = utils::OutputFile::create(path);
  if (!file) return Err{ModelWriteError::from_io(file.error())};
  TextFileWriter writer(std::move(file).value());
  // Reserved once up front, so typical lines are built without reallocating.
  writer.line_.reserve(512);
  return writer;
}

Result<void, ModelWriteError> TextFileWriter::write_out() {
  auto written = file_.writer().write(std::string_view(line_));
  // The buffer is cleared even when the write fails.
  line_.clear();
  if (!written) return Err{ModelWriteError::from_io(written.error())};
  return ok;
}

Result<void, ModelWriteError> TextFileWriter::end_line() {
  line_.push_back('\n');
  return write_out();
}

Result<void, ModelWriteError> TextFileWriter::write_line(std::string_view text) {
  // Replaces whatever line_ holds rather than appending to it.
  line_.assign(text);
  return end_line();
}

Result<void, ModelWriteError> TextFileWriter::spill() {
  // Lets a long line be built in pieces: nothing is written until 4096 bytes have gathered.
  if (line_.size() < 4096) return ok;
  return write_out();
}

Result<void, ModelWriteError> TextFileWriter::finish() {
  auto finished = file_.commit();
  if (!finished) return Err{ModelWriteError::from_io(finished.error())};
  return ok;
}

Result<void, ModelWriteError> write_header_lines(TextFileWriter& out, std::string_view marker) {
  for (std::string_view text : {std::string_view(" Exported by RavlinLib"),
                                std::string_view(" Please credit Halvgrim for use of this asset!")}) {
    // With marker "//" the first line reads "// Exported by RavlinLib".
    out.line().assign(marker).append(text);
    RAVLIN_TRY(out.end_line());
  }
  return ok;
}

}  // namespace ravlin::model
