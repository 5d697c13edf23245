/*
 * Implements the reading helpers shared by both container readers: bounded reads through Reader,
 * named range lists, face lists, skeleton look-up, vertex attribute writers and bone remapping. A
 * reader decodes its meshes with these and calls finish_model last. finish_model checks the ranges
 * against the decoded meshes, resolves the material names under the asset map's read lock and
 * regroups the meshes by name. The lock is either the caller's (held_assets) or one taken for the
 * time finishing runs. read_model_skeleton can take it earlier, so the skeleton look-up and
 * finishing share one lock.
 */
#include "model_reading.hpp"

#include <cstdint>
#include <utility>

#include "kestrune/asset_names.hpp"
#include "kestrune/skeleton_asset.hpp"

namespace kestrune::model_reading {

using ravlin::model::Face;
using ravlin::model::Mesh;
using ravlin::model::MeshNameRange;
using ravlin::model::Model;
using ravlin::model::VertexBuffer;
using ravlin::model::VertexWeight;

IoResult<void> skip_bytes(MemoryReader& reader, std::uint64_t count) {
  // seek_relative takes a signed offset, so counts past INT64_MAX are refused rather than turned
  // into a backward seek.
  if (count > static_cast<std::uint64_t>(INT64_MAX)) return ravlin::Err{IoError::invalid_seek()};
  return reader.seek_relative(static_cast<std::int64_t>(count));
}

IoResult<void> Reader::need(std::uint64_t count, std::uint64_t item_size) const {
  // Dividing the remaining bytes avoids overflowing count x item_size: with 100 bytes left and
  // 32-byte items, 3 items pass and 4 fail. An item_size of 0 always passes.
  if (item_size != 0 && count > reader_->remaining() / item_size) return ravlin::Err{IoError::unexpected_eof()};
  return ravlin::ok;
}

IoResult<std::span<const std::uint8_t>> Reader::take(std::uint64_t count, std::uint64_t item_size) {
  RAVLIN_TRY(need(count, item_size));
  // need has shown the product fits in the remaining bytes, so it cannot overflow and first()
  // stays in range.
  const std::uint64_t size = count * item_size;
  const auto bytes = reader_->rest().first(static_cast<std::size_t>(size));
  reader_->set_position(reader_->position() + size);
  return bytes;
}

IoResult<Dequantisation> Reader::dequantisation() {
  // Always little-endian, whatever the Reader's byte order: position scale and offset sit at 0 and
  // 12, uv scale and offset at 24 and 32.
  RAVLIN_TRY_ASSIGN(const auto bytes, take(1, 40));
  Dequantisation d;
  for (std::size_t i = 0; i < 3; ++i) d.position_scale[i] = f32_le(bytes.data() + 4 * i);
  for (std::size_t i = 0; i < 3; ++i) d.position_offset[i] = f32_le(bytes.data() + 12 + 4 * i);
  for (std::size_t i = 0; i < 2; ++i) d.uv_scale[i] = f32_le(bytes.data() + 24 + 4 * i);
  for (std::size_t i = 0; i < 2; ++i) d.uv_offset[i] = f32_le(bytes.data() + 32 + 4 * i);
  return d;
}

IoResult<void> read_ranges(Reader& in, std::vector<MeshNameRange>& ranges, NameSet& names) {
  RAVLIN_TRY_ASSIGN(const std::uint32_t count, in.u32());
  // Big-endian records carry 4 more bytes after the name, so the smallest record grows from 16
  // bytes (name length plus three words) to 20.
  const std::uint64_t record_min = in.big_endian() ? 20 : 16;
  RAVLIN_TRY(in.need(count, record_min));
  ranges.reserve(ranges.size() + count);
  for (std::uint32_t i = 0; i < count; ++i) {
    RAVLIN_TRY_ASSIGN(std::string name, in.text());
    if (in.big_endian()) RAVLIN_TRY(in.skip(4));
    RAVLIN_TRY_ASSIGN(const std::uint32_t mesh, in.u32());
    RAVLIN_TRY_ASSIGN(const std::uint32_t first, in.u32());
    RAVLIN_TRY_ASSIGN(const std::uint32_t last, in.u32());
    // last is inclusive: first 10 and last 19 give 10 vertices, and a last below first gives none.
    const std::uint64_t vertices = last < first ? 0 : std::uint64_t{last} - first + 1;
    // Range names join the NameSet, whose list finish_model resolves as the model's materials.
    names.add(name);
    ranges.push_back(MeshNameRange{std::move(name), mesh, first, static_cast<std::size_t>(vertices)});
  }
  return ravlin::ok;
}

namespace {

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
    // first_vertex is checked first so the subtraction cannot wrap; with 100 vertices, first 90
    // and count 20 fail.
    if (range.first_vertex > vertices || range.vertex_count > vertices - range.first_vertex) {
      return ravlin::Err{invalid_data()};
    }
    if (implicit[i]) continue;
    covered[range.mesh_index] += range.vertex_count;
    if (covered[range.mesh_index] > vertices) return ravlin::Err{invalid_data()};
  }
  return ravlin::ok;
}

}  // namespace

AssetResult<void> finish_model(Model& model, const NameSet& names, std::vector<MeshNameRange> ranges,
                               const std::vector<bool>& implicit, const ModelFinish& finish) {
  std::optional<ReadGuard<AssetMap>> guard;
  // Uses the caller's map when one is held; otherwise `guard` takes the read lock and holds it
  // until this function returns.
  const AssetMap& assets =
      finish.held_assets != nullptr ? *finish.held_assets : guard.emplace(finish.context.asset_map->read()).get();
  // Ranges are checked before any material is resolved, so a bad file fails before any image
  // export starts.
  RAVLIN_TRY(check_ranges(ranges, model.meshes, implicit));
  model.materials = finish.resolver(names.names(), assets, finish.export_folder, finish.context);
  if (auto regrouped = model.regroup_meshes_by_name(std::move(ranges)); !regrouped) {
    // The new meshes are charged to the decode budget as they grow.
    if (regrouped.error().kind == ravlin::model::ModelErrorKind::RegroupOverBudget) {
      // Going over the decode budget is reported as out of memory; any other regroup error is
      // reported as invalid data.
      return ravlin::Err{AssetError(IoError::out_of_memory())};
    }
    return ravlin::Err{invalid_data()};
  }
  return ravlin::ok;
}

AssetResult<void> finish_model_with_file_ranges(Reader& in, Model& model, const ModelFinish& finish) {
  NameSet names;
  std::vector<MeshNameRange> ranges;
  RAVLIN_TRY(read_ranges(in, ranges, names));
  // Every range here comes from the file, so none is implicit.
  const std::vector<bool> implicit(ranges.size(), false);
  return finish_model(model, names, std::move(ranges), implicit, finish);
}

AssetResult<std::vector<Face>> read_triangle_list(Reader& in, std::uint64_t count, std::size_t vertices) {
  RAVLIN_TRY_ASSIGN(const auto bytes, in.take(count, 6));
  std::vector<Face> faces;
  // take has bounded count, so the reservation cannot exceed the triangles the data holds.
  faces.reserve(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = bytes.data() + 6 * i;
    std::uint32_t corner[3];
    for (std::size_t k = 0; k < 3; ++k) {
      // Index byte order follows the Reader, so both container styles share this reader.
      corner[k] = in.big_endian() ? load_be<std::uint16_t>(p + 2 * k) : load_le<std::uint16_t>(p + 2 * k);
      if (corner[k] >= vertices) return ravlin::Err{invalid_data()};
    }
    faces.push_back({corner[0], corner[1], corner[2]});
  }
  return faces;
}

AssetResult<ravlin::model::Skeleton> read_model_skeleton(MemoryReader& data, ModelFinish& finish,
                                                         std::optional<ReadGuard<AssetMap>>& guard) {
  RAVLIN_TRY_ASSIGN(const std::string skeleton_path, read_sized_string(data));
  // The lock is taken only when the caller holds none. It goes into the caller's guard, so it
  // outlives this call and also covers finishing.
  if (finish.held_assets == nullptr) finish.held_assets = &guard.emplace(finish.context.asset_map->read()).get();
  const AssetMap& assets = *finish.held_assets;
  // The path goes through substitute_skeleton_path before being hashed into the map key.
  const auto found = assets.find(key_hash(substitute_skeleton_path(skeleton_path)));
  if (found == assets.end() || found->second.kind() != AssetKind::Skeleton) {
    return ravlin::Err{AssetError::unsupported()};
  }
  return parse_skeleton(found->second.entry);
}

void write_skin(VertexBuffer& buffer, std::size_t vertex, const std::uint8_t* skin) {
  // The normal is the low 24 bits of the first word. The 64-bit word at the same address holds the
  // weight fields, and bytes 8-11 are the four bone numbers.
  buffer.set_normal(vertex, unpack_normal(load_le<std::uint32_t>(skin) & 0xFFFFFF));
  const auto weights = unpack_bone_weights(load_le<std::uint64_t>(skin));
  for (std::uint32_t k = 0; k < 4; ++k) buffer.set_weight(vertex, k, VertexWeight{skin[8 + k], weights[k]});
}

void write_normal_and_colour(VertexBuffer& buffer, std::size_t vertex, const std::uint8_t* normal,
                             const std::uint8_t* colour) {
  buffer.set_normal(vertex, unpack_normal(load_le<std::uint32_t>(normal) & 0xFFFFFF));
  // The four colour bytes are stored in file order.
  if (colour != nullptr) buffer.set_colour(vertex, 0, {colour[0], colour[1], colour[2], colour[3]});
}

AssetResult<void> remap_bones(VertexBuffer& buffer, std::uint32_t bone_base, const std::vector<std::uint16_t>& remap,
                              std::size_t skeleton_bones) {
  for (std::size_t v = 0; v < buffer.len(); ++v) {
    for (std::uint32_t k = 0; k < 4; ++k) {
      VertexWeight weight = buffer.weight(v, k);
      // Widened to 64 bits so a large bone_base cannot wrap: base 8 and bone 3 read remap[11]. All
      // four weights are checked, including zero-weight ones.
      const std::uint64_t slot = std::uint64_t{bone_base} + weight.bone;
      if (slot >= remap.size() || remap[slot] >= skeleton_bones) return ravlin::Err{invalid_data()};
      weight.bone = remap[slot];
      buffer.set_weight(v, k, weight);
    }
  }
  return ravlin::ok;
}

AssetResult<void> add_whole_mesh_range(std::vector<MeshNameRange>& ranges, std::vector<bool>& implicit,
                                       const std::vector<std::string>& mesh_names, std::uint32_t mesh,
                                       std::uint32_t vertex_count) {
  if (mesh >= mesh_names.size()) return ravlin::Err{invalid_data()};
  // Covers vertices 0 to vertex_count-1 and is marked implicit, so check_ranges leaves it out of
  // the coverage sum.
  ranges.push_back(MeshNameRange{mesh_names[mesh], mesh, 0, vertex_count});
  implicit.push_back(true);
  return ravlin::ok;
}

}  // namespace kestrune::model_reading
