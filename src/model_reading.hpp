#pragma once
// Model decoding inside the game library: the reading tools both container
// styles share, and the two styles' readers (model_resources.cpp for the
// resources style, model_index.cpp for the index style). model_asset.cpp
// picks the style of an entry and calls its reader.

#include <array>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "asset_failures.hpp"
#include "kestrune/asset_error.hpp"
#include "kestrune/asset_records.hpp"
#include "kestrune/binary_reader.hpp"
#include "kestrune/model_asset.hpp"
#include "kestrune/resource_file.hpp"
#include "ravlin/model/model.hpp"
#include "ravlin/model/skeleton.hpp"

namespace kestrune::model_reading {

constexpr std::uint32_t kNewSkinnedVersion = 35;
constexpr std::uint32_t kStaticVariantVersion = 62;

// Mesh and bone counts of the model header; `not_supported` for a variant
// the decoder refuses.
struct ModelCounts {
  std::uint32_t meshes = 0;
  std::uint16_t bones = 0;
  bool not_supported = false;
};

using detail::invalid_data;
using detail::unexpected_eof;

inline float f32_le(const std::uint8_t* p) { return std::bit_cast<float>(load_le<std::uint32_t>(p)); }
inline float f32_be(const std::uint8_t* p) { return std::bit_cast<float>(load_be<std::uint32_t>(p)); }
inline std::int16_t i16_le(const std::uint8_t* p) { return static_cast<std::int16_t>(load_le<std::uint16_t>(p)); }

// Moves the reader `count` bytes on; past the end is an error.
IoResult<void> skip_bytes(MemoryReader& reader, std::uint64_t count);

// The dequantisation block; the defaults stand where a layout has none.
struct Dequantisation {
  std::array<float, 3> position_scale{1.0f, 1.0f, 1.0f};
  std::array<float, 3> position_offset{};
  std::array<float, 2> uv_scale{1.0f, 1.0f};
  std::array<float, 2> uv_offset{};
};

// Reads the numbers of one container style from a memory reader: the
// index style's counts are big-endian, the resources style's little-endian.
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
  IoResult<void> need(std::uint64_t count, std::uint64_t item_size) const;
  // The next count x item_size bytes, in place.
  IoResult<std::span<const std::uint8_t>> take(std::uint64_t count, std::uint64_t item_size);
  // The 40-byte dequantisation block (f32 LE).
  IoResult<Dequantisation> dequantisation();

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
IoResult<void> read_ranges(Reader& in, std::vector<ravlin::model::MeshNameRange>& ranges, NameSet& names);

// What finishing a model needs besides the model.
struct ModelFinish {
  const AssetContext& context;
  const std::optional<std::filesystem::path>& export_folder;
  const MaterialResolver& resolver;
  const AssetMap* held_assets;  // the asset map when the caller holds its read lock
};

// Checks the ranges, resolves the materials under the asset map's read lock
// (taken here unless held) and regroups the meshes. `implicit` marks the
// whole-mesh ranges the reader added itself.
AssetResult<void> finish_model(ravlin::model::Model& model, const NameSet& names,
                               std::vector<ravlin::model::MeshNameRange> ranges, const std::vector<bool>& implicit,
                               const ModelFinish& finish);
// The same with the ranges the file lists at the reader's position.
AssetResult<void> finish_model_with_file_ranges(Reader& in, ravlin::model::Model& model, const ModelFinish& finish);

// Faces of a triangle list: count triangles of three u16 indices, each below
// `vertices`.
AssetResult<std::vector<ravlin::model::Face>> read_triangle_list(Reader& in, std::uint64_t count, std::size_t vertices);

// The skeleton path at the data's position and the skeleton it names;
// Unsupported when the catalogue has no Skeleton under that path. From the
// look-up on, `finish.held_assets` is the asset map, read-locked through
// `guard` unless the caller held it: the model is finished under that lock.
AssetResult<ravlin::model::Skeleton> read_model_skeleton(MemoryReader& data, ModelFinish& finish,
                                                         std::optional<ReadGuard<AssetMap>>& guard);

// The vertices and faces of one skinned mesh.
struct SkinnedGeometry {
  ravlin::model::VertexBuffer vertices;
  std::vector<ravlin::model::Face> faces;
  std::uint64_t vertex_size = 48;
};

// Normal and the four bone weights from the 12-byte skin group.
void write_skin(ravlin::model::VertexBuffer& buffer, std::size_t vertex, const std::uint8_t* skin);

// Normal from the packed bytes at `normal`, and the colour layer's four
// bytes at `colour` when given.
void write_normal_and_colour(ravlin::model::VertexBuffer& buffer, std::size_t vertex, const std::uint8_t* normal,
                             const std::uint8_t* colour);

// Vertex bone = remap[bone base + bone], which must be a bone of the skeleton.
AssetResult<void> remap_bones(ravlin::model::VertexBuffer& buffer, std::uint32_t bone_base,
                              const std::vector<std::uint16_t>& remap, std::size_t skeleton_bones);

// A whole-mesh range for mesh `mesh` under its own name (the mesh must have one).
AssetResult<void> add_whole_mesh_range(std::vector<ravlin::model::MeshNameRange>& ranges, std::vector<bool>& implicit,
                                       const std::vector<std::string>& mesh_names, std::uint32_t mesh,
                                       std::uint32_t vertex_count);

// The resources-style readers (model_resources.cpp).
IoResult<ModelCounts> probe_resources_model(MemoryReader& reader, std::uint32_t version, bool skinned);
AssetResult<ravlin::model::Model> parse_resources_base_model(const ResourceEntry& entry, MemoryReader& data,
                                                             ModelFinish finish);
AssetResult<ravlin::model::Model> parse_resources_model(const ResourceEntry& entry, MemoryReader& data,
                                                        const ModelFinish& finish);

// The index-style readers (model_index.cpp).
AssetResult<ModelCounts> probe_index_model(MemoryReader& reader, bool skinned, const AssetNameMap& skeletons);
AssetResult<ravlin::model::Model> parse_index_base_model(MemoryReader& data, ModelFinish finish);
AssetResult<ravlin::model::Model> parse_index_model(MemoryReader& data, const ModelFinish& finish);

}  // namespace kestrune::model_reading
