// Models of the index-style containers: big-endian counts, 32-byte vertices
// with f32 BE position and uv, megatexture uv, u8 bone tables, and static
// meshes given as triangle lists or strips.

#include <array>
#include <cstdint>
#include <utility>

#include "kestrune/skeleton_asset.hpp"
#include "model_reading.hpp"

namespace kestrune::model_reading {

namespace {

using ravlin::model::Face;
using ravlin::model::Mesh;
using ravlin::model::MeshNameRange;
using ravlin::model::Model;
using ravlin::model::Vec2;
using ravlin::model::VertexBuffer;

// The face_layout value for a plain triangle list.
constexpr std::uint32_t kTriangleList = 0x1F;
constexpr std::uint32_t kTriangleStrips = 0x21F;
// When the first file word equals this, one extra byte follows every skinned mesh in
// parse_index_base_model.
constexpr std::array<std::uint8_t, 4> kExtraByteWord = {0x29, 0x36, 0x4D, 0x4D};
// Bytes 0-19 hold position and uv, and bytes 20-31 hold the skin group in skinned meshes, or the
// normal and (at 28) the colour in static ones.
constexpr std::uint64_t kVertexSize = 32;

// Position and uv of one 32-byte vertex (f32 BE); the uv through the
// megatexture rule when `mega`.
void write_position_and_uv(VertexBuffer& buffer, std::size_t vertex, const std::uint8_t* p, bool mega) {
  buffer.set_position(vertex, {f32_be(p), f32_be(p + 4), f32_be(p + 8)});
  const Vec2 uv{f32_be(p + 12), f32_be(p + 16)};
  buffer.set_uv(vertex, 0, mega ? mega_uv(uv) : uv);
}

// Faces of triangle strips (u16 BE values; 0xFFFF ends a strip).
AssetResult<std::vector<Face>> read_triangle_strips(Reader& in, std::uint64_t count, std::size_t vertices) {
  // The size is checked up front, so a count past the data fails before any face is built.
  RAVLIN_TRY_ASSIGN(const auto bytes, in.take(count, 2));
  std::vector<Face> faces;
  std::vector<std::uint32_t> strip;
  auto flush = [&] {
    // A strip of n indices yields n-2 triangles. Odd positions swap the outer corners to keep one
    // winding, so strip 0,1,2,3 gives (0,1,2) and (3,2,1). A strip shorter than three yields
    // nothing.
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
    // An index at or past the vertex count rejects the whole mesh rather than being clamped.
    if (value >= vertices) return ravlin::Err{invalid_data()};
    strip.push_back(value);
  }
  flush();
  return faces;
}

// V vertices and F faces of a skinned mesh's geometry block.
AssetResult<SkinnedGeometry> read_skinned_geometry(Reader& in, bool mega) {
  RAVLIN_TRY_ASSIGN(const std::uint32_t vertex_count, in.u32());
  RAVLIN_TRY_ASSIGN(const std::uint32_t face_count, in.u32());
  RAVLIN_TRY(in.skip(24));
  SkinnedGeometry geometry;
  geometry.vertex_size = kVertexSize;
  // Taking the bytes first bounds vertex_count by the data left, before the buffer is allocated
  // with that capacity.
  RAVLIN_TRY_ASSIGN(const auto bytes, in.take(vertex_count, kVertexSize));
  geometry.vertices = VertexBuffer::with_capacity(vertex_count, 0, 1, 4);
  VertexBuffer& buffer = geometry.vertices;
  for (std::size_t i = 0; i < vertex_count; ++i) {
    const std::uint8_t* p = bytes.data() + i * kVertexSize;
    const std::size_t v = buffer.push_zeroed();
    write_position_and_uv(buffer, v, p, mega);
    // The skin group at bytes 20-31 gives the normal, the weights and four bone numbers, which
    // stay mesh-local until remap_bones runs.
    write_skin(buffer, v, p + 20);
  }
  // Reads face_count triangles, each index checked against this mesh's vertex count.
  RAVLIN_TRY_ASSIGN(geometry.faces, read_triangle_list(in, face_count, vertex_count));
  return geometry;
}

}  // namespace

AssetResult<ModelCounts> probe_index_model(MemoryReader& reader, bool skinned, const AssetNameMap& skeletons) {
  ModelCounts counts;
  if (!skinned) {
    // Static header: the mesh count is the big-endian word at offset 8.
    RAVLIN_TRY(skip_bytes(reader, 8));
    RAVLIN_TRY_ASSIGN(counts.meshes, reader.read_u32_be());
    return counts;
  }
  // Skinned header: 12 bytes, then the skeleton path, laid out as parse_index_base_model reads
  // them.
  RAVLIN_TRY(skip_bytes(reader, 12));
  RAVLIN_TRY_ASSIGN(const std::string skeleton_path, read_sized_string(reader));
  const auto found = skeletons.find(skeleton_path);
  if (found == skeletons.end() || found->second.kind() != AssetKind::Skeleton) {
    // A model whose skeleton is missing, or is of another kind, cannot be counted and fails as
    // Unsupported.
    return ravlin::Err{AssetError::unsupported()};
  }
  const ResourceEntry& skeleton_entry = found->second.entry;
  // The skeleton's header says its bone count: the skeleton is not decoded.
  const auto bone_count = [&] { return skeleton_joint_count(skeleton_entry); };
  const std::shared_ptr<SkeletonBoneCount>& shared = std::get<SkeletonInfo>(found->second.info).bones;
  // When the skeleton record carries a shared SkeletonBoneCount, the count goes through it, with
  // bone_count as the way to compute it; otherwise bone_count is called directly.
  RAVLIN_TRY_ASSIGN(counts.bones, shared ? shared->get(bone_count) : bone_count());
  // Rounds up to a multiple of eight, the size of the bone table: 13 bones give 16, and 16 give
  // 16.
  const auto table = static_cast<std::uint16_t>((counts.bones + 7) & 0xFFF8);
  // Skips the same 29 bytes, bone table and 24 bytes that parse_index_base_model steps over to
  // reach the mesh count.
  RAVLIN_TRY(skip_bytes(reader, 29 + std::uint64_t{table} + 24));
  RAVLIN_TRY_ASSIGN(counts.meshes, reader.read_u32_be());
  return counts;
}

AssetResult<Model> parse_index_base_model(MemoryReader& data, ModelFinish finish) {
  std::array<std::uint8_t, 4> first_word{};
  // Kept for the kExtraByteWord check after each mesh.
  RAVLIN_TRY(data.read_exact(first_word));
  RAVLIN_TRY(skip_bytes(data, 8));
  // Owns the asset map read lock that read_model_skeleton takes. Because it lives in this frame,
  // it holds the lock until the model is finished and returned.
  std::optional<ReadGuard<AssetMap>> guard;
  RAVLIN_TRY_ASSIGN(ravlin::model::Skeleton skeleton, read_model_skeleton(data, finish, guard));
  Reader in(data, true);
  const std::size_t bone_count = skeleton.bones.size();

  // Bone table (u8 entries, the bone count rounded up to eight): entry m is
  // the vertex-side number of skeleton bone m.
  RAVLIN_TRY(in.skip(29));
  const auto n = static_cast<std::uint16_t>((bone_count + 7) & 0xFFF8);
  RAVLIN_TRY_ASSIGN(const auto table, in.take(n, 1));
  std::vector<std::uint16_t> remap(n, 0);
  for (std::uint16_t m = 0; m < n; ++m) {
    if (table[m] >= n) return ravlin::Err{invalid_data()};
    // remap inverts the table, turning a vertex-side number into a skeleton bone: a table starting
    // 2, 0, 1 gives remap[2]=0, remap[0]=1 and remap[1]=2. Out-of-range entries are rejected, a
    // later duplicate overwrites an earlier one, and unfilled slots stay 0.
    remap[table[m]] = m;
  }
  RAVLIN_TRY(in.skip(24));
  RAVLIN_TRY_ASSIGN(const std::uint32_t mesh_count, in.u32());
  // Each mesh needs at least 16 bytes, so a huge count fails before the model reserves space for
  // it.
  RAVLIN_TRY(in.need(mesh_count, 16));
  Model model = Model::with_capacity(mesh_count);
  model.skeleton = std::move(skeleton);

  for (std::uint32_t k = 0; k < mesh_count; ++k) {
    RAVLIN_TRY(in.text());  // mesh name
    RAVLIN_TRY_ASSIGN(const std::string material, in.text());
    // Here the material name only decides the uv rule; the model's material names come from the
    // ranges read at the end.
    const bool mega = is_mega_material(normalize_mega_material_name(material));
    RAVLIN_TRY(in.skip(5));
    RAVLIN_TRY_ASSIGN(SkinnedGeometry geometry, read_skinned_geometry(in, mega));
    RAVLIN_TRY_ASSIGN(const std::uint32_t bone_base, in.u32());
    // bone_base offsets this mesh's bone numbers into the table. A weight whose slot falls outside
    // the table, or maps past the skeleton, fails the model.
    RAVLIN_TRY(remap_bones(geometry.vertices, bone_base, remap, bone_count));
    RAVLIN_TRY(in.skip(4));
    RAVLIN_TRY_ASSIGN(const std::uint32_t t, in.u32());
    RAVLIN_TRY(in.skip(t));
    const std::uint64_t v = geometry.vertices.len();
    // Guards the t x v x 8 product: t = 2 and v = 1000 skip 16000 bytes, while a product past 64
    // bits fails as an invalid seek instead of wrapping.
    if (t != 0 && v > UINT64_MAX / 8 / t) return ravlin::Err{AssetError(IoError::invalid_seek())};
    RAVLIN_TRY(in.skip(std::uint64_t{t} * v * 8));
    RAVLIN_TRY_ASSIGN(const std::uint8_t flags, in.u8());
    if ((flags & 1) != 0) RAVLIN_TRY(in.skip(4 * v));
    RAVLIN_TRY_ASSIGN(const std::uint32_t morphs, in.u32());
    for (std::uint32_t i = 0; i < morphs; ++i) {
      RAVLIN_TRY(in.skip_text());
      // Each morph is a length-prefixed name, then 3 bytes per vertex plus 4.
      RAVLIN_TRY(in.skip(3 * v + 4));
    }
    if (first_word == kExtraByteWord) RAVLIN_TRY(in.skip(1));
    Mesh mesh;
    mesh.faces = std::move(geometry.faces);
    mesh.vertices = std::move(geometry.vertices);
    model.meshes.push_back(std::move(mesh));
  }

  // Trailing blocks, each with an 80-byte head. The big-endian word at 72 counts 2-byte items and
  // the little-endian word at 76 is a byte length; both are skipped.
  RAVLIN_TRY_ASSIGN(const std::uint32_t extra_blocks, in.u32());
  for (std::uint32_t i = 0; i < extra_blocks; ++i) {
    RAVLIN_TRY_ASSIGN(const auto head, in.take(1, 80));
    RAVLIN_TRY(in.skip(2 * std::uint64_t{load_be<std::uint32_t>(head.data() + 72)}));
    RAVLIN_TRY(in.skip(load_le<std::uint32_t>(head.data() + 76)));
  }
  // The file's ranges follow the blocks. They name the materials and assign vertex spans, and
  // finishing runs under the lock that `guard` holds.
  RAVLIN_TRY(finish_model_with_file_ranges(in, model, finish));
  return model;
}

AssetResult<Model> parse_index_model(MemoryReader& data, const ModelFinish& finish) {
  Reader in(data, true);
  NameSet names;
  std::vector<std::string> mesh_names;
  std::vector<MeshNameRange> ranges;
  RAVLIN_TRY(in.skip(8));
  RAVLIN_TRY_ASSIGN(const std::uint32_t name_count, in.u32());
  // Each name needs at least its 4-byte length, which bounds name_count before the reserve.
  RAVLIN_TRY(in.need(name_count, 4));
  mesh_names.reserve(name_count);
  for (std::uint32_t i = 0; i < name_count; ++i) {
    RAVLIN_TRY_ASSIGN(std::string name, in.text());
    // Names are normalised here, so mega suffixes are already collapsed both when meshes test them
    // and when materials are resolved.
    mesh_names.push_back(normalize_mega_material_name(std::move(name)));
    names.add(mesh_names.back());
  }
  RAVLIN_TRY(in.skip(12));
  RAVLIN_TRY(read_ranges(in, ranges, names));
  const bool file_ranges = !ranges.empty();
  // Runs parallel to `ranges`: false for each file range, true for each whole-mesh range added
  // below.
  std::vector<bool> implicit(ranges.size(), false);
  RAVLIN_TRY_ASSIGN(const std::uint32_t mesh_count, in.u32());
  RAVLIN_TRY(in.need(mesh_count, 16));
  Model model = Model::with_capacity(mesh_count);

  for (std::uint32_t k = 0; k < mesh_count; ++k) {
    // A colour layer when the marker is FF FF FF FF; a mesh without one
    // always gets a whole-mesh range.
    std::array<std::uint8_t, 4> marker{};
    // Read from the raw reader, which shares its position with `in`.
    RAVLIN_TRY(data.read_exact(marker));
    const bool colour = marker == std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF};
    RAVLIN_TRY(in.skip(4));
    RAVLIN_TRY_ASSIGN(const std::uint32_t vertex_count, in.u32());
    RAVLIN_TRY_ASSIGN(const std::uint32_t index_count, in.u32());
    RAVLIN_TRY_ASSIGN(const std::uint32_t face_layout, in.u32());
    if (face_layout != kTriangleList && face_layout != kTriangleStrips) {
      // Any other layout makes the whole model Unsupported, not just this mesh.
      return ravlin::Err{AssetError::unsupported()};
    }
    RAVLIN_TRY(in.skip(40));
    RAVLIN_TRY_ASSIGN(const auto bytes, in.take(vertex_count, kVertexSize));
    // Only a mesh with vertices must have a name here, since the name decides the uv rule;
    // add_whole_mesh_range below still needs one whenever it runs.
    if (vertex_count != 0 && k >= mesh_names.size()) return ravlin::Err{invalid_data()};
    const bool mega = vertex_count != 0 && is_mega_material(mesh_names[k]);
    Mesh mesh;
    mesh.vertices = VertexBuffer::with_capacity(vertex_count, colour ? 1 : 0, 1, 0);
    for (std::size_t i = 0; i < vertex_count; ++i) {
      const std::uint8_t* p = bytes.data() + i * kVertexSize;
      const std::size_t v = mesh.vertices.push_zeroed();
      write_position_and_uv(mesh.vertices, v, p, mega);
      write_normal_and_colour(mesh.vertices, v, p + 20, colour ? p + 28 : nullptr);
    }
    if (face_layout == kTriangleList) {
      // index_count counts indices, three per triangle: 9 indices give 3 faces.
      RAVLIN_TRY_ASSIGN(mesh.faces, read_triangle_list(in, index_count / 3, vertex_count));
    } else {
      RAVLIN_TRY_ASSIGN(mesh.faces, read_triangle_strips(in, index_count, vertex_count));
    }
    RAVLIN_TRY(in.skip(32));
    if (!file_ranges || !colour) RAVLIN_TRY(add_whole_mesh_range(ranges, implicit, mesh_names, k, vertex_count));
    model.meshes.push_back(std::move(mesh));
  }

  RAVLIN_TRY(finish_model(model, names, std::move(ranges), implicit, finish));
  return model;
}

}  // namespace kestrune::model_reading
