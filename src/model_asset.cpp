#include "kestrune/model_asset.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <span>
#include <unordered_set>
#include <utility>

#include "kestrune/asset_names.hpp"
#include "kestrune/material_asset.hpp"
#include "kestrune/skeleton_asset.hpp"
#include "ravlin/app/material_images.hpp"
#include "ravlin/threads/worker_pool.hpp"
#include "ravlin/utils/bit_stream.hpp"

namespace kestrune {

namespace {

constexpr std::uint32_t kNewSkinnedVersion = 35;
constexpr std::uint32_t kStaticVariantVersion = 62;

IoResult<void> skip(MemoryReader& reader, std::uint64_t count) {
  if (count > static_cast<std::uint64_t>(INT64_MAX)) return ravlin::Err{IoError::invalid_seek()};
  return reader.seek_relative(static_cast<std::int64_t>(count));
}

// Passes over a sized string: u32 LE length, that many bytes.
IoResult<void> skip_sized_string(MemoryReader& reader) {
  RAVLIN_TRY_ASSIGN(const std::uint32_t length, reader.read_u32());
  return skip(reader, length);
}

// Passes over `count` named vertex ranges: a sized string and 12 bytes each.
IoResult<void> skip_ranges(MemoryReader& reader, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    RAVLIN_TRY(skip_sized_string(reader));
    RAVLIN_TRY(skip(reader, 12));
  }
  return ravlin::ok;
}

struct Counts {
  std::uint32_t meshes = 0;
  std::uint16_t bones = 0;
  bool not_supported = false;
};

IoResult<Counts> resources_skinned(MemoryReader& reader, std::uint32_t version) {
  if (version == kNewSkinnedVersion) {
    RAVLIN_TRY_ASSIGN(const std::uint8_t flag, reader.read_u8());
    if (flag != 0) RAVLIN_TRY(skip(reader, 4));
  }
  RAVLIN_TRY(read_sized_string(reader));  // skeleton path
  RAVLIN_TRY(skip(reader, 25));
  Counts counts;
  std::array<std::uint8_t, 2> raw{};
  RAVLIN_TRY(reader.read_exact(raw));
  counts.bones = static_cast<std::uint16_t>(raw[0] | (raw[1] << 8));
  RAVLIN_TRY(skip(reader, 2 * std::uint64_t{counts.bones} + 24));
  RAVLIN_TRY_ASSIGN(const std::uint32_t strings, reader.read_u32());
  for (std::uint32_t i = 0; i < strings; ++i) RAVLIN_TRY(skip_sized_string(reader));
  RAVLIN_TRY(skip(reader, 8));
  RAVLIN_TRY_ASSIGN(counts.meshes, reader.read_u32());
  return counts;
}

IoResult<Counts> resources_static(MemoryReader& reader, std::uint32_t version) {
  Counts counts;
  if (version == kStaticVariantVersion) {
    RAVLIN_TRY(skip(reader, 1));
    RAVLIN_TRY_ASSIGN(const std::uint32_t variant, reader.read_u32());
    RAVLIN_TRY(skip(reader, 12 + 24));
    RAVLIN_TRY_ASSIGN(const std::uint32_t ranges, reader.read_u32());
    RAVLIN_TRY(skip_ranges(reader, ranges));
    if (variant != 0) {
      counts.not_supported = true;
      return counts;
    }
  } else {
    RAVLIN_TRY(skip(reader, 12));
    RAVLIN_TRY_ASSIGN(const std::uint32_t ranges, reader.read_u32());
    RAVLIN_TRY(skip_ranges(reader, ranges));
  }
  RAVLIN_TRY(skip(reader, 4));
  RAVLIN_TRY_ASSIGN(counts.meshes, reader.read_u32());
  return counts;
}

AssetResult<Counts> index_skinned(MemoryReader& reader, const AssetNameMap& skeletons) {
  RAVLIN_TRY(skip(reader, 12));
  RAVLIN_TRY_ASSIGN(const std::string skeleton_path, read_sized_string(reader));
  const auto found = skeletons.find(skeleton_path);
  if (found == skeletons.end() || found->second.kind() != AssetKind::Skeleton) {
    return ravlin::Err{AssetError::unsupported()};
  }
  const ResourceEntry& skeleton_entry = found->second.entry;
  const auto bone_count = [&]() -> AssetResult<std::uint16_t> {
    RAVLIN_TRY_ASSIGN(const ravlin::model::Skeleton skeleton, parse_skeleton(skeleton_entry));
    return static_cast<std::uint16_t>(skeleton.bones.size());
  };
  const std::shared_ptr<SkeletonBoneCount>& shared = std::get<SkeletonInfo>(found->second.info).bones;
  Counts counts;
  RAVLIN_TRY_ASSIGN(counts.bones, shared ? shared->get(bone_count) : bone_count());
  const auto table = static_cast<std::uint16_t>((counts.bones + 7) & 0xFFF8);
  RAVLIN_TRY(skip(reader, 29 + std::uint64_t{table} + 24));
  RAVLIN_TRY_ASSIGN(counts.meshes, reader.read_u32_be());
  return counts;
}

IoResult<Counts> index_static(MemoryReader& reader) {
  RAVLIN_TRY(skip(reader, 8));
  Counts counts;
  RAVLIN_TRY_ASSIGN(counts.meshes, reader.read_u32_be());
  return counts;
}

}  // namespace

AssetResult<Asset> probe_model_asset(ResourceEntry entry, bool skinned, const AssetNameMap& skeletons) {
  RAVLIN_TRY_ASSIGN(MemoryReader reader, read_resource_entry(entry, true));
  Counts counts;
  if (entry.in_container) {
    RAVLIN_TRY_ASSIGN(counts,
                      skinned ? resources_skinned(reader, entry.version) : resources_static(reader, entry.version));
  } else if (skinned) {
    RAVLIN_TRY_ASSIGN(counts, index_skinned(reader, skeletons));
  } else {
    RAVLIN_TRY_ASSIGN(counts, index_static(reader));
  }
  AssetStatus status = AssetStatus::Loaded;
  if (counts.not_supported) {
    status = AssetStatus::NotSupported;
  } else if (counts.meshes == 0 && (!skinned || counts.bones == 0)) {
    status = AssetStatus::Placeholder;
  }
  return Asset(std::move(entry), status, ModelInfo{counts.meshes, counts.bones, skinned});
}

// ---------------------------------------------------------------------------
// Packed vertex data.

std::string normalize_mega_material_name(std::string name) {
  if (name.size() <= 8 || !name.starts_with("maps/game") || !name.ends_with(".decl")) return name;
  static constexpr std::string_view kSuffixes[] = {"mega.decl",         "megatrans.decl",    "megablended.decl",
                                                   "cutmegatrans.decl", "megaanimbump.decl", "megaanimbumptrans.decl"};
  for (const std::string_view suffix : kSuffixes) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = name.find(suffix); at != std::string::npos; at = name.find(suffix, from)) {
      out.append(name, from, at - from);
      out += "mega";
      from = at + suffix.size();
    }
    out.append(name, from, std::string::npos);
    name = std::move(out);
  }
  return name;
}

bool is_mega_material(std::string_view name) {
  return name.size() >= 9 && name.starts_with("maps/game") && name.ends_with("/mega");
}

ravlin::model::Vec2 mega_uv(ravlin::model::Vec2 uv) { return {uv.x * 10.0f, uv.y * 10.0f - 9.0f}; }

ravlin::model::Vec3 unpack_normal(std::uint32_t packed) {
  auto component = [](std::uint32_t byte) {
    return ((static_cast<float>(byte & 0xFF) / 255.0f) * 255.0f) * 0.0078125f - 1.0f;
  };
  ravlin::model::Vec3 n{component(packed), component(packed >> 8), component(packed >> 16)};
  const float length = std::sqrt(n.z * n.z + (n.y * n.y + n.x * n.x));
  if (length > 1.1920929e-7f) {
    n.x /= length;
    n.y /= length;
    n.z /= length;
  }
  return n;
}

std::array<float, 4> unpack_bone_weights(std::uint64_t packed) {
  const float w1 = static_cast<float>((packed >> 56) & 0x7F) / 254.0f;
  const float w2 = static_cast<float>((packed >> 28) & 0xF) / 45.0f;
  const float w3 = static_cast<float>((packed >> 24) & 0xF) / 60.0f;
  const float w0 = std::clamp(1.0f - w1 - w2 - w3, 0.0f, 1.0f);
  return {w0, w1, w2, w3};
}

float dequantize_i16(std::int16_t q, float scale, float offset) {
  return static_cast<float>(q) * 3.0518509e-05f * scale + offset;
}

float dequantize_u16(std::uint16_t q, float scale, float offset) {
  return static_cast<float>(q) * 1.5259022e-05f * scale + offset;
}

float half_to_f32(std::uint16_t half) {
  const std::uint32_t sign = std::uint32_t{half & 0x8000u} << 16;
  const std::uint32_t exponent = (half >> 10) & 0x1F;
  const std::uint32_t mantissa = half & 0x3FF;
  if (exponent == 0) {
    // Zero or subnormal: mantissa x 2^-24, exact in single precision.
    const float magnitude = static_cast<float>(mantissa) * 5.9604645e-08f;
    return sign != 0 ? -magnitude : magnitude;
  }
  if (exponent == 31) return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
  return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

// ---------------------------------------------------------------------------
// Material resolution.

std::vector<ravlin::model::Material> resolve_model_materials(const std::vector<std::string>& names,
                                                             const AssetMap& assets,
                                                             const std::optional<std::filesystem::path>& model_folder,
                                                             const AssetContext& context) {
  std::vector<ravlin::model::Material> materials(names.size());
  const MaterialImageWriter writer = material_image_writer(context);
  ravlin::threads::parallel_for(0, names.size(), [&](std::size_t i) {
    const auto found = assets.find(material_asset_key(names[i]));
    if (found == assets.end() || found->second.kind() != AssetKind::Material) {
      materials[i] = ravlin::model::Material(ravlin::model::sanitize_asset_name("not_found"), names[i]);
      return;
    }
    const ResourceEntry& entry = found->second.entry;
    const ravlin::app::MaterialLoader load =
        [&](const std::optional<std::filesystem::path>& image_folder,
            bool export_images) -> ravlin::app::ExportResult<ravlin::model::Material> {
      auto loaded = load_material(entry, context, assets, image_folder, export_images ? &writer : nullptr);
      // The cause is dropped: the material becomes the placeholder.
      if (!loaded) return ravlin::Err{ravlin::app::ExportFailure::invalid_name()};
      return std::move(loaded->material);
    };
    materials[i] = ravlin::app::prepare_material_images(context.settings, material_display_name(entry.name),
                                                        {model_folder, model_folder.has_value()}, load);
  });
  return materials;
}

namespace {

using ravlin::model::BlendShape;
using ravlin::model::Face;
using ravlin::model::Material;
using ravlin::model::Mesh;
using ravlin::model::MeshNameRange;
using ravlin::model::Model;
using ravlin::model::Rgba8;
using ravlin::model::Vec2;
using ravlin::model::Vec3;
using ravlin::model::VertexBuffer;
using ravlin::model::VertexWeight;

constexpr std::uint32_t kSkinned40 = 98431;   // 0x1807F
constexpr std::uint32_t kSkinned48 = 101471;  // 0x18C5F
constexpr std::uint32_t kStatic48 = 0x1801F;
constexpr std::uint32_t kStatic40 = 0x1807F;
constexpr std::uint32_t kTriangleList = 0x1F;
constexpr std::uint32_t kTriangleStrips = 0x21F;
constexpr std::uint32_t kStaticLevelVersion = 44;
// A uv layer count sets the vertex stride; real meshes have one or two.
constexpr std::uint32_t kMaxUvLayers = 16;
constexpr std::array<std::uint8_t, 4> kExtraByteWord = {0x29, 0x36, 0x4D, 0x4D};

AssetError invalid_data() { return AssetError(IoError::invalid_data()); }
AssetError unexpected_eof() { return AssetError(IoError::unexpected_eof()); }

float f32_le(const std::uint8_t* p) { return std::bit_cast<float>(load_le<std::uint32_t>(p)); }
float f32_be(const std::uint8_t* p) { return std::bit_cast<float>(load_be<std::uint32_t>(p)); }
std::int16_t i16_le(const std::uint8_t* p) { return static_cast<std::int16_t>(load_le<std::uint16_t>(p)); }

// The dequantisation block; the defaults stand where a layout has none.
struct Dequantisation {
  std::array<float, 3> position_scale{1.0f, 1.0f, 1.0f};
  std::array<float, 3> position_offset{};
  std::array<float, 2> uv_scale{1.0f, 1.0f};
  std::array<float, 2> uv_offset{};
};

// Reads the numbers of one container style from a memory reader.
class Reader {
 public:
  Reader(MemoryReader& reader, bool big_endian) : reader_(&reader), big_endian_(big_endian) {}

  MemoryReader& raw() { return *reader_; }
  bool big_endian() const { return big_endian_; }

  IoResult<std::uint8_t> u8() { return reader_->read_u8(); }
  IoResult<std::uint32_t> u32() { return big_endian_ ? reader_->read_u32_be() : reader_->read_u32(); }
  IoResult<std::uint32_t> u32_le() { return reader_->read_u32(); }
  IoResult<std::string> text() { return read_sized_string(*reader_); }
  IoResult<void> skip(std::uint64_t count) { return skip_bytes(*reader_, count); }
  IoResult<void> skip_text() {
    RAVLIN_TRY_ASSIGN(const std::uint32_t length, reader_->read_u32());
    return skip(length);
  }

  // Fails unless `count` items of at least `item_size` bytes each can remain.
  IoResult<void> need(std::uint64_t count, std::uint64_t item_size) const {
    if (item_size != 0 && count > reader_->remaining() / item_size) return ravlin::Err{IoError::unexpected_eof()};
    return ravlin::ok;
  }

  // The next count x item_size bytes, in place.
  IoResult<std::span<const std::uint8_t>> take(std::uint64_t count, std::uint64_t item_size) {
    RAVLIN_TRY(need(count, item_size));
    const std::uint64_t size = count * item_size;
    const auto bytes = reader_->rest().first(static_cast<std::size_t>(size));
    reader_->set_position(reader_->position() + size);
    return bytes;
  }

  IoResult<Dequantisation> dequantisation() {
    RAVLIN_TRY_ASSIGN(const auto bytes, take(1, 40));
    Dequantisation d;
    for (std::size_t i = 0; i < 3; ++i) d.position_scale[i] = f32_le(bytes.data() + 4 * i);
    for (std::size_t i = 0; i < 3; ++i) d.position_offset[i] = f32_le(bytes.data() + 12 + 4 * i);
    for (std::size_t i = 0; i < 2; ++i) d.uv_scale[i] = f32_le(bytes.data() + 24 + 4 * i);
    for (std::size_t i = 0; i < 2; ++i) d.uv_offset[i] = f32_le(bytes.data() + 32 + 4 * i);
    return d;
  }

  static IoResult<void> skip_bytes(MemoryReader& reader, std::uint64_t count) {
    if (count > static_cast<std::uint64_t>(INT64_MAX)) return ravlin::Err{IoError::invalid_seek()};
    return reader.seek_relative(static_cast<std::int64_t>(count));
  }

 private:
  MemoryReader* reader_;
  bool big_endian_;
};

// Material names in order of first appearance, each once.
class NameSet {
 public:
  void add(const std::string& name) {
    if (seen_.insert(name).second) names_.push_back(name);
  }
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::unordered_set<std::string> seen_;
  std::vector<std::string> names_;
};

// The named vertex ranges at the reader's position.
IoResult<void> read_ranges(Reader& in, std::vector<MeshNameRange>& ranges, NameSet& names) {
  RAVLIN_TRY_ASSIGN(const std::uint32_t count, in.u32());
  const std::uint64_t record_min = in.big_endian() ? 20 : 16;
  RAVLIN_TRY(in.need(count, record_min));
  ranges.reserve(ranges.size() + count);
  for (std::uint32_t i = 0; i < count; ++i) {
    RAVLIN_TRY_ASSIGN(std::string name, in.text());
    if (in.big_endian()) RAVLIN_TRY(in.skip(4));
    RAVLIN_TRY_ASSIGN(const std::uint32_t mesh, in.u32());
    RAVLIN_TRY_ASSIGN(const std::uint32_t first, in.u32());
    RAVLIN_TRY_ASSIGN(const std::uint32_t last, in.u32());
    const std::uint64_t vertices = last < first ? 0 : std::uint64_t{last} - first + 1;
    names.add(name);
    ranges.push_back(MeshNameRange{std::move(name), mesh, first, static_cast<std::size_t>(vertices)});
  }
  return ravlin::ok;
}

// Ranges must name a mesh, stay inside its vertices, and together cover at
// most its vertex count (whole-mesh ranges the parser adds come on top), so
// regrouping copies no more vertices than the file holds.
AssetResult<void> check_ranges(const std::vector<MeshNameRange>& ranges, const std::vector<Mesh>& meshes,
                               const std::vector<bool>& implicit) {
  std::vector<std::uint64_t> covered(meshes.size(), 0);
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const MeshNameRange& range = ranges[i];
    if (range.mesh_index >= meshes.size()) return ravlin::Err{invalid_data()};
    const std::uint64_t vertices = meshes[range.mesh_index].vertices.len();
    if (range.first_vertex > vertices || range.vertex_count > vertices - range.first_vertex) {
      return ravlin::Err{invalid_data()};
    }
    if (implicit[i]) continue;
    covered[range.mesh_index] += range.vertex_count;
    if (covered[range.mesh_index] > vertices) return ravlin::Err{invalid_data()};
  }
  return ravlin::ok;
}

// Resolves the materials under the held read lock and regroups the meshes.
AssetResult<void> finish_model(Model& model, const NameSet& names, std::vector<MeshNameRange> ranges,
                               const std::vector<bool>& implicit, const AssetMap& assets,
                               const std::optional<std::filesystem::path>& export_folder, const AssetContext& context,
                               const MaterialResolver& resolver) {
  RAVLIN_TRY(check_ranges(ranges, model.meshes, implicit));
  model.materials = resolver(names.names(), assets, export_folder, context);
  if (!model.regroup_meshes_by_name(std::move(ranges))) return ravlin::Err{invalid_data()};
  return ravlin::ok;
}

// Faces of a triangle list: count triangles of three u16 indices, each below
// `vertices`.
AssetResult<std::vector<Face>> read_triangle_list(Reader& in, std::uint64_t count, std::size_t vertices) {
  RAVLIN_TRY_ASSIGN(const auto bytes, in.take(count, 6));
  std::vector<Face> faces;
  faces.reserve(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = bytes.data() + 6 * i;
    std::uint32_t corner[3];
    for (std::size_t k = 0; k < 3; ++k) {
      corner[k] = in.big_endian() ? load_be<std::uint16_t>(p + 2 * k) : load_le<std::uint16_t>(p + 2 * k);
      if (corner[k] >= vertices) return ravlin::Err{invalid_data()};
    }
    faces.push_back({corner[0], corner[1], corner[2]});
  }
  return faces;
}

// Faces of triangle strips (u16 BE values; 0xFFFF ends a strip).
AssetResult<std::vector<Face>> read_triangle_strips(Reader& in, std::uint64_t count, std::size_t vertices) {
  RAVLIN_TRY_ASSIGN(const auto bytes, in.take(count, 2));
  std::vector<Face> faces;
  std::vector<std::uint32_t> strip;
  auto flush = [&] {
    for (std::size_t j = 2; j < strip.size(); ++j) {
      if (j % 2 == 0) {
        faces.push_back({strip[j - 2], strip[j - 1], strip[j]});
      } else {
        faces.push_back({strip[j], strip[j - 1], strip[j - 2]});
      }
    }
    strip.clear();
  };
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t value = load_be<std::uint16_t>(bytes.data() + 2 * i);
    if (value == 0xFFFF) {
      flush();
      continue;
    }
    if (value >= vertices) return ravlin::Err{invalid_data()};
    strip.push_back(value);
  }
  flush();
  return faces;
}

// ---------------------------------------------------------------------------
// Skinned models.

enum class SkinnedFormat {
  Index32,    // f32 BE position and uv
  Quantized40,  // i16 position and uv, dequantised
  Float48Packed,  // f32 position, u16 uv pairs dequantised
  Float48,    // f32 position and uv
};

struct SkinnedGeometry {
  VertexBuffer vertices;
  std::vector<Face> faces;
  std::uint64_t vertex_size = 48;
};

std::uint64_t skinned_vertex_size(SkinnedFormat format) {
  switch (format) {
    case SkinnedFormat::Index32:
      return 32;
    case SkinnedFormat::Quantized40:
      return 40;
    case SkinnedFormat::Float48Packed:
    case SkinnedFormat::Float48:
      return 48;
  }
  return 48;
}

void write_skin(VertexBuffer& buffer, std::size_t vertex, const std::uint8_t* skin) {
  buffer.set_normal(vertex, unpack_normal(load_le<std::uint32_t>(skin) & 0xFFFFFF));
  const auto weights = unpack_bone_weights(load_le<std::uint64_t>(skin));
  for (std::uint32_t k = 0; k < 4; ++k) buffer.set_weight(vertex, k, VertexWeight{skin[8 + k], weights[k]});
}

// V vertices and F faces of the geometry block at the reader's position.
AssetResult<SkinnedGeometry> read_skinned_geometry(Reader& in, const ResourceEntry& entry, std::uint32_t uv_layers,
                                                   bool mega) {
  const bool index_style = in.big_endian();
  const bool v35 = !index_style && entry.version == kNewSkinnedVersion;
  RAVLIN_TRY_ASSIGN(const std::uint32_t vertex_count, in.u32());
  RAVLIN_TRY_ASSIGN(const std::uint32_t face_count, in.u32());
  RAVLIN_TRY(in.skip(24));
  SkinnedFormat format = SkinnedFormat::Index32;
  Dequantisation dq;
  if (v35) {
    RAVLIN_TRY_ASSIGN(const std::uint32_t layout, in.u32());
    if (layout == kSkinned40) {
      format = SkinnedFormat::Quantized40;
    } else if (layout == kSkinned48) {
      format = SkinnedFormat::Float48Packed;
    } else {
      return ravlin::Err{AssetError::unsupported()};
    }
    RAVLIN_TRY_ASSIGN(dq, in.dequantisation());
  } else if (!index_style) {
    format = uv_layers == 1 ? SkinnedFormat::Float48 : SkinnedFormat::Float48Packed;
  }
  SkinnedGeometry geometry;
  geometry.vertex_size = skinned_vertex_size(format);
  RAVLIN_TRY_ASSIGN(const auto bytes, in.take(vertex_count, geometry.vertex_size));
  geometry.vertices = VertexBuffer::with_capacity(vertex_count, 0, uv_layers, 4);
  VertexBuffer& buffer = geometry.vertices;
  for (std::size_t i = 0; i < vertex_count; ++i) {
    const std::uint8_t* p = bytes.data() + i * geometry.vertex_size;
    const std::size_t v = buffer.push_zeroed();
    switch (format) {
      case SkinnedFormat::Index32: {
        buffer.set_position(v, {f32_be(p), f32_be(p + 4), f32_be(p + 8)});
        const Vec2 uv{f32_be(p + 12), f32_be(p + 16)};
        buffer.set_uv(v, 0, mega ? mega_uv(uv) : uv);
        write_skin(buffer, v, p + 20);
        break;
      }
      case SkinnedFormat::Quantized40:
        buffer.set_position(v, {dequantize_i16(i16_le(p), dq.position_scale[0], dq.position_offset[0]),
                                dequantize_i16(i16_le(p + 2), dq.position_scale[1], dq.position_offset[1]),
                                dequantize_i16(i16_le(p + 4), dq.position_scale[2], dq.position_offset[2])});
        buffer.set_uv(v, 0,
                      {dequantize_i16(i16_le(p + 8), dq.uv_scale[0], dq.uv_offset[0]),
                       dequantize_i16(i16_le(p + 10), dq.uv_scale[1], dq.uv_offset[1])});
        write_skin(buffer, v, p + 12);
        break;
      case SkinnedFormat::Float48Packed:
        buffer.set_position(v, {f32_le(p), f32_le(p + 4), f32_le(p + 8)});
        for (std::uint32_t layer = 0; layer < 2 && layer < uv_layers; ++layer) {
          const std::uint8_t* q = p + 12 + 4 * layer;
          buffer.set_uv(v, layer,
                        {dequantize_u16(load_le<std::uint16_t>(q), dq.uv_scale[0], dq.uv_offset[0]),
                         dequantize_u16(load_le<std::uint16_t>(q + 2), dq.uv_scale[1], dq.uv_offset[1])});
        }
        write_skin(buffer, v, p + 20);
        break;
      case SkinnedFormat::Float48:
        buffer.set_position(v, {f32_le(p), f32_le(p + 4), f32_le(p + 8)});
        buffer.set_uv(v, 0, {f32_le(p + 12), f32_le(p + 16)});
        write_skin(buffer, v, p + 20);
        break;
    }
  }
  RAVLIN_TRY_ASSIGN(geometry.faces, read_triangle_list(in, face_count, vertex_count));
  if (!index_style) RAVLIN_TRY(in.skip(8));
  return geometry;
}

// Vertex bone = remap[bone base + bone], which must be a bone of the skeleton.
AssetResult<void> remap_bones(VertexBuffer& buffer, std::uint32_t bone_base, const std::vector<std::uint16_t>& remap,
                              std::size_t skeleton_bones) {
  for (std::size_t v = 0; v < buffer.len(); ++v) {
    for (std::uint32_t k = 0; k < 4; ++k) {
      VertexWeight weight = buffer.weight(v, k);
      const std::uint64_t slot = std::uint64_t{bone_base} + weight.bone;
      if (slot >= remap.size() || remap[slot] >= skeleton_bones) return ravlin::Err{invalid_data()};
      weight.bone = remap[slot];
      buffer.set_weight(v, k, weight);
    }
  }
  return ravlin::ok;
}

// A skipped slot after the geometry (resources style).
IoResult<void> skip_slot(Reader& in, bool v35, bool streamed, std::uint64_t vertex_size) {
  RAVLIN_TRY_ASSIGN(const std::uint32_t x, in.u32());
  if (x != 0) return ravlin::ok;
  if (v35) RAVLIN_TRY(in.skip(1));
  if (streamed) {
    RAVLIN_TRY_ASSIGN(const std::uint8_t y, in.u8());
    if (y != 0) return ravlin::ok;
  }
  RAVLIN_TRY_ASSIGN(const std::uint32_t c1, in.u32());
  RAVLIN_TRY_ASSIGN(const std::uint32_t c2, in.u32());
  if (c1 == 0 || c2 == 0) return ravlin::ok;
  RAVLIN_TRY(in.skip(24));
  if (v35) RAVLIN_TRY(in.skip(44));
  RAVLIN_TRY(in.skip(std::uint64_t{c1} * vertex_size));
  RAVLIN_TRY(in.skip(std::uint64_t{c2} * 6));
  return in.skip(8);
}

// The blend shapes of one mesh (resources style). All shapes of the mesh
// together read at most G group records and make at most D targets, so the
// work stays linear in the file size; past either the model is invalid.
AssetResult<std::vector<BlendShape>> read_blend_shapes(Reader& in, bool streamed, std::size_t vertex_count) {
  RAVLIN_TRY_ASSIGN(const std::uint32_t shape_count, in.u32());
  RAVLIN_TRY(in.need(shape_count, 8));
  std::vector<BlendShape> shapes;
  std::vector<std::uint32_t> first_records;
  shapes.reserve(shape_count);
  first_records.reserve(shape_count);
  for (std::uint32_t i = 0; i < shape_count; ++i) {
    RAVLIN_TRY_ASSIGN(std::string name, in.text());
    RAVLIN_TRY_ASSIGN(const std::uint32_t first, in.u32());
    shapes.push_back(BlendShape{std::move(name), {}, 1.0f});
    first_records.push_back(first);
  }
  if (shape_count == 0 && streamed) return shapes;
  RAVLIN_TRY_ASSIGN(const std::uint32_t delta_count, in.u32());
  RAVLIN_TRY_ASSIGN(const auto deltas, in.take(delta_count, 8));
  RAVLIN_TRY_ASSIGN(const std::uint32_t group_count, in.u32());
  RAVLIN_TRY_ASSIGN(const auto groups, in.take(group_count, 16));

  const std::uint64_t groups_per_shape = (std::uint64_t{vertex_count} + 95) / 96;
  std::uint64_t records_read = 0;
  std::uint64_t targets_made = 0;
  for (std::size_t s = 0; s < shapes.size(); ++s) {
    std::uint64_t p = first_records[s];
    for (std::uint64_t g = 0; g < groups_per_shape && p < group_count; ++g, ++p) {
      if (++records_read > group_count) return ravlin::Err{invalid_data()};
      const std::uint8_t* record = groups.data() + 16 * p;
      std::uint64_t d = load_le<std::uint32_t>(record);
      ravlin::utils::BitReader mask(std::span<const std::uint8_t>(record + 4, 12), ravlin::utils::BitOrder::LsbFirst);
      for (std::uint64_t b = 0; b < 96 && 96 * g + b < vertex_count; ++b) {
        auto bit = mask.read_bit();
        if (!bit) return ravlin::Err{unexpected_eof()};
        if (*bit == 0) continue;
        if (d >= delta_count || ++targets_made > delta_count) return ravlin::Err{invalid_data()};
        const std::uint8_t* delta = deltas.data() + 8 * d;
        shapes[s].target_offsets.insert_or_assign(
            static_cast<std::uint32_t>(96 * g + b),
            Vec3{half_to_f32(load_le<std::uint16_t>(delta)), half_to_f32(load_le<std::uint16_t>(delta + 2)),
                 half_to_f32(load_le<std::uint16_t>(delta + 4))});
        ++d;
      }
    }
  }
  return shapes;
}

// The streamed geometry of a version-35 model: the decoded stream and where
// each mesh's geometry starts in it.
struct DecodedStream {
  MemoryReader bytes;
  std::vector<std::uint32_t> mesh_offsets;
};

AssetResult<DecodedStream> read_stream(MemoryReader& main, const ResourceEntry& entry, std::uint32_t mesh_count,
                                       const AssetMap& assets) {
  const std::uint64_t trailer = 24 * std::uint64_t{mesh_count} + 48;
  if (trailer > main.size()) return ravlin::Err{AssetError(IoError::invalid_seek())};
  const std::uint64_t resume = main.position();
  main.set_position(main.size() - trailer);
  Reader in(main, false);
  RAVLIN_TRY_ASSIGN(const std::uint32_t stream_offset, in.u32());
  RAVLIN_TRY_ASSIGN(const std::uint32_t compressed_size, in.u32());
  RAVLIN_TRY_ASSIGN(const std::uint32_t raw_size, in.u32());
  RAVLIN_TRY(in.skip(36));
  DecodedStream stream;
  stream.mesh_offsets.reserve(mesh_count);
  for (std::uint32_t k = 0; k < mesh_count; ++k) {
    RAVLIN_TRY_ASSIGN(const std::uint32_t offset, in.u32());
    RAVLIN_TRY(in.skip(20));
    stream.mesh_offsets.push_back(offset);
  }
  main.set_position(resume);

  const auto found = assets.find(key_hash("rs_emb_sfile/basemodel#" + entry.name + "#0"));
  if (found == assets.end() || found->second.kind() != AssetKind::RawFile) {
    return ravlin::Err{AssetError::unsupported()};
  }
  RAVLIN_TRY_ASSIGN(MemoryReader file, read_resource_entry(found->second.entry, false));
  if (std::uint64_t{stream_offset} + compressed_size > file.size()) return ravlin::Err{unexpected_eof()};
  file.set_position(stream_offset);
  RAVLIN_TRY_ASSIGN(Bytes compressed, read_bytes(file, compressed_size));
  RAVLIN_TRY_ASSIGN(Bytes raw, try_zeroed_bytes(raw_size));
  RAVLIN_TRY_ASSIGN(const std::uint64_t produced, decompress_oodle_owned(std::move(compressed), raw));
  if (produced < raw_size) return ravlin::Err{AssetError::decompression_failed()};
  stream.bytes = MemoryReader(std::move(raw));
  return stream;
}

AssetResult<Model> parse_base_model_locked(const ResourceEntry& entry, MemoryReader& data, const AssetMap& assets,
                                           const std::string& skeleton_path, bool streamed,
                                           const std::array<std::uint8_t, 4>& first_word, const AssetContext& context,
                                           const std::optional<std::filesystem::path>& export_folder,
                                           const MaterialResolver& resolver) {
  const bool index_style = !entry.in_container;
  const bool v35 = !index_style && entry.version == kNewSkinnedVersion;
  Reader in(data, index_style);

  const auto found = assets.find(key_hash(substitute_skeleton_path(skeleton_path)));
  if (found == assets.end() || found->second.kind() != AssetKind::Skeleton) {
    return ravlin::Err{AssetError::unsupported()};
  }
  RAVLIN_TRY_ASSIGN(ravlin::model::Skeleton skeleton, parse_skeleton(found->second.entry));
  const std::size_t bone_count = skeleton.bones.size();

  // Bone table: entry m is the vertex-side number of skeleton bone m.
  std::vector<std::uint16_t> remap;
  if (index_style) {
    RAVLIN_TRY(in.skip(29));
    const auto n = static_cast<std::uint16_t>((bone_count + 7) & 0xFFF8);
    RAVLIN_TRY_ASSIGN(const auto table, in.take(n, 1));
    remap.assign(n, 0);
    for (std::uint16_t m = 0; m < n; ++m) {
      if (table[m] >= n) return ravlin::Err{invalid_data()};
      remap[table[m]] = m;
    }
  } else {
    RAVLIN_TRY(in.skip(25));
    std::array<std::uint8_t, 2> raw{};
    RAVLIN_TRY(data.read_exact(raw));
    const std::uint16_t n = load_le<std::uint16_t>(raw.data());
    RAVLIN_TRY_ASSIGN(const auto table, in.take(n, 2));
    remap.assign(n, 0);
    for (std::uint16_t m = 0; m < n; ++m) {
      const std::uint16_t e = load_le<std::uint16_t>(table.data() + 2 * m);
      if (e >= n) return ravlin::Err{invalid_data()};
      remap[e] = m;
    }
  }
  RAVLIN_TRY(in.skip(24));
  if (!index_style) {
    RAVLIN_TRY_ASSIGN(const std::uint32_t texts, in.u32());
    for (std::uint32_t i = 0; i < texts; ++i) RAVLIN_TRY(in.skip_text());
    RAVLIN_TRY(in.skip(8));
  }
  RAVLIN_TRY_ASSIGN(const std::uint32_t mesh_count, in.u32());
  RAVLIN_TRY(in.need(mesh_count, 16));
  Model model = Model::with_capacity(mesh_count);
  model.skeleton = std::move(skeleton);

  std::optional<DecodedStream> stream;
  if (streamed) {
    RAVLIN_TRY_ASSIGN(stream, read_stream(data, entry, mesh_count, assets));
  }

  for (std::uint32_t k = 0; k < mesh_count; ++k) {
    RAVLIN_TRY(in.text());  // mesh name
    RAVLIN_TRY_ASSIGN(const std::string material, in.text());
    const bool mega = is_mega_material(normalize_mega_material_name(material));
    Mesh mesh;
    if (index_style) {
      RAVLIN_TRY(in.skip(5));
      RAVLIN_TRY_ASSIGN(SkinnedGeometry geometry, read_skinned_geometry(in, entry, 1, mega));
      RAVLIN_TRY_ASSIGN(const std::uint32_t bone_base, in.u32());
      RAVLIN_TRY(remap_bones(geometry.vertices, bone_base, remap, bone_count));
      RAVLIN_TRY(in.skip(4));
      RAVLIN_TRY_ASSIGN(const std::uint32_t t, in.u32());
      RAVLIN_TRY(in.skip(t));
      const std::uint64_t v = geometry.vertices.len();
      if (t != 0 && v > UINT64_MAX / 8 / t) return ravlin::Err{AssetError(IoError::invalid_seek())};
      RAVLIN_TRY(in.skip(std::uint64_t{t} * v * 8));
      RAVLIN_TRY_ASSIGN(const std::uint8_t flags, in.u8());
      if ((flags & 1) != 0) RAVLIN_TRY(in.skip(4 * v));
      RAVLIN_TRY_ASSIGN(const std::uint32_t morphs, in.u32());
      for (std::uint32_t i = 0; i < morphs; ++i) {
        RAVLIN_TRY(in.skip_text());
        RAVLIN_TRY(in.skip(3 * v + 4));
      }
      if (first_word == kExtraByteWord) RAVLIN_TRY(in.skip(1));
      mesh.faces = std::move(geometry.faces);
      mesh.vertices = std::move(geometry.vertices);
    } else {
      RAVLIN_TRY(in.skip(1));
      RAVLIN_TRY_ASSIGN(std::uint32_t uv_layers, in.u32());
      if (uv_layers == 0) uv_layers = 1;
      if (uv_layers > kMaxUvLayers) return ravlin::Err{invalid_data()};
      RAVLIN_TRY_ASSIGN(const std::uint32_t bone_base, in.u32());
      RAVLIN_TRY(in.skip(8));
      RAVLIN_TRY_ASSIGN(const std::uint32_t reserved, in.u32());
      if (reserved != 0) return ravlin::Err{AssetError::unsupported()};
      bool mesh_streamed = false;
      if (v35) {
        RAVLIN_TRY(in.skip(1));
        if (streamed) {
          RAVLIN_TRY_ASSIGN(const std::uint8_t flag, in.u8());
          mesh_streamed = flag != 0;
        }
      }
      SkinnedGeometry geometry;
      if (mesh_streamed) {
        stream->bytes.set_position(stream->mesh_offsets[k]);
        Reader from_stream(stream->bytes, false);
        RAVLIN_TRY_ASSIGN(geometry, read_skinned_geometry(from_stream, entry, uv_layers, false));
      } else {
        RAVLIN_TRY_ASSIGN(geometry, read_skinned_geometry(in, entry, uv_layers, false));
      }
      RAVLIN_TRY(remap_bones(geometry.vertices, bone_base, remap, bone_count));
      RAVLIN_TRY(skip_slot(in, v35, streamed, geometry.vertex_size));
      RAVLIN_TRY(skip_slot(in, v35, streamed, geometry.vertex_size));
      RAVLIN_TRY_ASSIGN(mesh.blend_shapes, read_blend_shapes(in, streamed, geometry.vertices.len()));
      if (v35) RAVLIN_TRY(in.skip(1));
      mesh.faces = std::move(geometry.faces);
      mesh.vertices = std::move(geometry.vertices);
    }
    model.meshes.push_back(std::move(mesh));
  }

  if (index_style) {
    RAVLIN_TRY_ASSIGN(const std::uint32_t extra_blocks, in.u32());
    for (std::uint32_t i = 0; i < extra_blocks; ++i) {
      RAVLIN_TRY_ASSIGN(const auto head, in.take(1, 80));
      RAVLIN_TRY(in.skip(2 * std::uint64_t{load_be<std::uint32_t>(head.data() + 72)}));
      RAVLIN_TRY(in.skip(load_le<std::uint32_t>(head.data() + 76)));
    }
  }
  NameSet names;
  std::vector<MeshNameRange> ranges;
  RAVLIN_TRY(read_ranges(in, ranges, names));
  const std::vector<bool> implicit(ranges.size(), false);
  RAVLIN_TRY(finish_model(model, names, std::move(ranges), implicit, assets, export_folder, context, resolver));
  return model;
}

// ---------------------------------------------------------------------------
// Static models.

// One mesh's vertices in the static layouts.
enum class StaticFormat { Index32, Quantized40, Float48 };

void read_static_vertices(VertexBuffer& buffer, std::span<const std::uint8_t> bytes, StaticFormat format,
                          const Dequantisation& dq, bool own_uv, bool colour, bool mega) {
  const std::uint64_t size = format == StaticFormat::Index32 ? 32 : (format == StaticFormat::Quantized40 ? 40 : 48);
  const std::size_t count = bytes.size() / size;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = bytes.data() + i * size;
    const std::size_t v = buffer.push_zeroed();
    std::size_t normal_at = 20;
    std::size_t colour_at = 28;
    switch (format) {
      case StaticFormat::Index32: {
        buffer.set_position(v, {f32_be(p), f32_be(p + 4), f32_be(p + 8)});
        const Vec2 uv{f32_be(p + 12), f32_be(p + 16)};
        buffer.set_uv(v, 0, mega ? mega_uv(uv) : uv);
        break;
      }
      case StaticFormat::Quantized40:
        buffer.set_position(v, {dequantize_i16(i16_le(p), dq.position_scale[0], dq.position_offset[0]),
                                dequantize_i16(i16_le(p + 2), dq.position_scale[1], dq.position_offset[1]),
                                dequantize_i16(i16_le(p + 4), dq.position_scale[2], dq.position_offset[2])});
        if (own_uv) {
          buffer.set_uv(v, 0,
                        {dequantize_i16(i16_le(p + 8), dq.uv_scale[0], dq.uv_offset[0]),
                         dequantize_i16(i16_le(p + 10), dq.uv_scale[1], dq.uv_offset[1])});
        } else {
          buffer.set_uv(v, 0, {f32_le(p + 24), f32_le(p + 28)});
        }
        normal_at = 12;
        colour_at = 20;
        break;
      case StaticFormat::Float48:
        buffer.set_position(v, {f32_le(p), f32_le(p + 4), f32_le(p + 8)});
        buffer.set_uv(v, 0, own_uv ? Vec2{f32_le(p + 12), f32_le(p + 16)} : Vec2{f32_le(p + 32), f32_le(p + 36)});
        break;
    }
    buffer.set_normal(v, unpack_normal(load_le<std::uint32_t>(p + normal_at) & 0xFFFFFF));
    if (colour) buffer.set_colour(v, 0, {p[colour_at], p[colour_at + 1], p[colour_at + 2], p[colour_at + 3]});
  }
}

// The A - 1 level blocks after a resources-style static mesh.
IoResult<void> skip_level_blocks(Reader& in, std::uint32_t blocks, std::uint32_t version) {
  for (std::uint32_t i = 0; i < blocks; ++i) {
    RAVLIN_TRY_ASSIGN(const std::uint32_t f, in.u32());
    if (f != 0) continue;
    RAVLIN_TRY_ASSIGN(const std::uint32_t texts, in.u32());
    for (std::uint32_t t = 0; t < texts; ++t) RAVLIN_TRY(in.text());
    RAVLIN_TRY_ASSIGN(const std::uint32_t c1, in.u32());
    RAVLIN_TRY_ASSIGN(const std::uint32_t c2, in.u32());
    RAVLIN_TRY(in.skip(4 + 40));
    RAVLIN_TRY(in.skip(std::uint64_t{c1} * (version == kStaticVariantVersion ? 40 : 48)));
    RAVLIN_TRY(in.skip(std::uint64_t{c2} * 2));
    RAVLIN_TRY(in.skip(40));
  }
  return ravlin::ok;
}

AssetResult<Model> parse_model_data(const ResourceEntry& entry, MemoryReader& data, const AssetContext& context,
                                    const std::optional<std::filesystem::path>& export_folder,
                                    const MaterialResolver& resolver, const AssetMap* held_assets) {
  const bool index_style = !entry.in_container;
  Reader in(data, index_style);
  NameSet names;
  std::vector<std::string> mesh_names;
  std::vector<MeshNameRange> ranges;
  std::uint32_t level_count = 1;
  if (index_style) {
    RAVLIN_TRY(in.skip(8));
    RAVLIN_TRY_ASSIGN(const std::uint32_t name_count, in.u32());
    RAVLIN_TRY(in.need(name_count, 4));
    mesh_names.reserve(name_count);
    for (std::uint32_t i = 0; i < name_count; ++i) {
      RAVLIN_TRY_ASSIGN(std::string name, in.text());
      mesh_names.push_back(normalize_mega_material_name(std::move(name)));
      names.add(mesh_names.back());
    }
    RAVLIN_TRY(in.skip(12));
    RAVLIN_TRY(read_ranges(in, ranges, names));
  } else {
    RAVLIN_TRY(in.skip(entry.version == kStaticVariantVersion ? 41 : 12));
    RAVLIN_TRY(read_ranges(in, ranges, names));
    RAVLIN_TRY_ASSIGN(level_count, in.u32());
  }
  const bool file_ranges = !ranges.empty();
  std::vector<bool> implicit(ranges.size(), false);
  RAVLIN_TRY_ASSIGN(const std::uint32_t mesh_count, in.u32());
  if (!index_style) RAVLIN_TRY(in.skip(12));
  RAVLIN_TRY(in.need(mesh_count, 16));
  Model model = Model::with_capacity(mesh_count);

  for (std::uint32_t k = 0; k < mesh_count; ++k) {
    Mesh mesh;
    std::uint32_t vertex_count = 0;
    bool whole_mesh_range = !file_ranges;
    if (index_style) {
      std::array<std::uint8_t, 4> marker{};
      RAVLIN_TRY(data.read_exact(marker));
      const bool colour = marker == std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF};
      whole_mesh_range = whole_mesh_range || !colour;
      RAVLIN_TRY(in.skip(4));
      RAVLIN_TRY_ASSIGN(vertex_count, in.u32());
      RAVLIN_TRY_ASSIGN(const std::uint32_t index_count, in.u32());
      RAVLIN_TRY_ASSIGN(const std::uint32_t face_layout, in.u32());
      if (face_layout != kTriangleList && face_layout != kTriangleStrips) {
        return ravlin::Err{AssetError::unsupported()};
      }
      RAVLIN_TRY(in.skip(40));
      RAVLIN_TRY_ASSIGN(const auto bytes, in.take(vertex_count, 32));
      if (vertex_count != 0 && k >= mesh_names.size()) return ravlin::Err{invalid_data()};
      const bool mega = vertex_count != 0 && is_mega_material(mesh_names[k]);
      mesh.vertices = VertexBuffer::with_capacity(vertex_count, colour ? 1 : 0, 1, 0);
      read_static_vertices(mesh.vertices, bytes, StaticFormat::Index32, {}, true, colour, mega);
      if (face_layout == kTriangleList) {
        RAVLIN_TRY_ASSIGN(mesh.faces, read_triangle_list(in, index_count / 3, vertex_count));
      } else {
        RAVLIN_TRY_ASSIGN(mesh.faces, read_triangle_strips(in, index_count, vertex_count));
      }
      RAVLIN_TRY(in.skip(32));
    } else {
      RAVLIN_TRY(in.skip_text());  // mesh name, not decoded
      if (entry.version == kStaticLevelVersion) RAVLIN_TRY(in.skip(4));
      RAVLIN_TRY_ASSIGN(const std::uint32_t texts, in.u32());
      for (std::uint32_t i = 0; i < texts; ++i) RAVLIN_TRY(in.skip_text());
      RAVLIN_TRY(in.skip(12));
      RAVLIN_TRY_ASSIGN(const std::uint32_t material_count, in.u32());
      RAVLIN_TRY(in.need(material_count, 4));
      for (std::uint32_t i = 0; i < material_count; ++i) {
        RAVLIN_TRY_ASSIGN(std::string name, in.text());
        names.add(name);
        if (i == 0) mesh_names.push_back(std::move(name));
      }
      RAVLIN_TRY_ASSIGN(vertex_count, in.u32());
      RAVLIN_TRY_ASSIGN(const std::uint32_t index_count, in.u32());
      RAVLIN_TRY_ASSIGN(const std::uint32_t layout, in.u32());
      StaticFormat format = StaticFormat::Float48;
      if (layout == kStatic40) {
        format = StaticFormat::Quantized40;
      } else if (layout != kStatic48) {
        return ravlin::Err{AssetError::unsupported()};
      }
      RAVLIN_TRY_ASSIGN(const Dequantisation dq, in.dequantisation());
      RAVLIN_TRY_ASSIGN(const auto bytes, in.take(vertex_count, format == StaticFormat::Quantized40 ? 40 : 48));
      mesh.vertices = VertexBuffer::with_capacity(vertex_count, 1, 1, 0);
      read_static_vertices(mesh.vertices, bytes, format, dq, material_count == 0, true, false);
      RAVLIN_TRY_ASSIGN(mesh.faces, read_triangle_list(in, index_count / 3, vertex_count));
      RAVLIN_TRY(in.skip(40));
      RAVLIN_TRY(skip_level_blocks(in, level_count - 1, entry.version));
    }
    if (whole_mesh_range) {
      if (k >= mesh_names.size()) return ravlin::Err{invalid_data()};
      ranges.push_back(MeshNameRange{mesh_names[k], k, 0, vertex_count});
      implicit.push_back(true);
    }
    model.meshes.push_back(std::move(mesh));
  }

  std::optional<ReadGuard<AssetMap>> guard;
  if (held_assets == nullptr) held_assets = &guard.emplace(context.asset_map->read()).get();
  RAVLIN_TRY(finish_model(model, names, std::move(ranges), implicit, *held_assets, export_folder, context, resolver));
  return model;
}

}  // namespace

AssetResult<Model> parse_base_model(const ResourceEntry& entry, const AssetContext& context,
                                    const std::optional<std::filesystem::path>& export_folder) {
  return parse_base_model(entry, context, export_folder, resolve_model_materials);
}

AssetResult<Model> parse_base_model(const ResourceEntry& entry, const AssetContext& context,
                                    const std::optional<std::filesystem::path>& export_folder,
                                    const MaterialResolver& resolver, const AssetMap* held_assets) {
  RAVLIN_TRY_ASSIGN(MemoryReader data, read_resource_entry(entry, false));
  std::array<std::uint8_t, 4> first_word{};
  bool streamed = false;
  if (entry.in_container) {
    if (entry.version == kNewSkinnedVersion) {
      RAVLIN_TRY_ASSIGN(const std::uint8_t flag, data.read_u8());
      if (flag != 0) {
        RAVLIN_TRY_ASSIGN(const std::uint32_t marker, data.read_u32());
        streamed = marker != 0;
      }
    }
  } else {
    RAVLIN_TRY(data.read_exact(first_word));
    RAVLIN_TRY(Reader::skip_bytes(data, 8));
  }
  RAVLIN_TRY_ASSIGN(const std::string skeleton_path, read_sized_string(data));
  // Held until the model is finished: the material resolution runs under it.
  std::optional<ReadGuard<AssetMap>> guard;
  if (held_assets == nullptr) held_assets = &guard.emplace(context.asset_map->read()).get();
  return parse_base_model_locked(entry, data, *held_assets, skeleton_path, streamed, first_word, context,
                                 export_folder, resolver);
}

AssetResult<Model> parse_model(const ResourceEntry& entry, const AssetContext& context,
                               const std::optional<std::filesystem::path>& export_folder) {
  return parse_model(entry, context, export_folder, resolve_model_materials);
}

AssetResult<Model> parse_model(const ResourceEntry& entry, const AssetContext& context,
                               const std::optional<std::filesystem::path>& export_folder,
                               const MaterialResolver& resolver, const AssetMap* held_assets) {
  RAVLIN_TRY_ASSIGN(MemoryReader data, read_resource_entry(entry, false));
  return parse_model_data(entry, data, context, export_folder, resolver, held_assets);
}

}  // namespace kestrune
