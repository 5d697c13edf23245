#pragma once
// Writers of the game's model resources from a small description: skinned
// ("baseModel") and static ("model") models in both container styles, the
// embedded geometry stream of streamed skinned models, and a game folder
// holding models, their skeleton and their stream. Written from the model
// formats alone; every field is stored as the description gives it, so
// tests can state the decoded values by hand.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testkit/catalog/data_file.hpp"

namespace testkit::model {

using ByteVec = std::vector<std::uint8_t>;

enum class Style { Resources, Index };

// Skinned layout codes of version 35.
inline constexpr std::uint32_t kSkinned40 = 98431;
inline constexpr std::uint32_t kSkinned48 = 101471;
// Static layout codes (resources style) and face layouts (index style).
inline constexpr std::uint32_t kStatic48 = 0x1801F;
inline constexpr std::uint32_t kStatic40 = 0x1807F;
inline constexpr std::uint32_t kTriangleList = 0x1F;
inline constexpr std::uint32_t kTriangleStrips = 0x21F;

// The 40-byte dequantisation block: position scale, offset; uv scale, offset.
struct Dequantisation {
  std::array<float, 3> position_scale{1.0f, 1.0f, 1.0f};
  std::array<float, 3> position_offset{};
  std::array<float, 2> uv_scale{1.0f, 1.0f};
  std::array<float, 2> uv_offset{};
};

// One stored vertex. Each layout takes the fields it stores:
// `position` / `uv` for f32 fields, `qposition` / `quv` for 16-bit fields
// (i16 in the 40-byte layouts; in the 48-byte skinned layout quv holds the
// u16 pairs of layers 0 and 1).
struct Vertex {
  std::array<float, 3> position{};
  std::array<std::int16_t, 3> qposition{};
  std::array<float, 2> uv{};            // 48-byte static: the pair of material-less meshes
  std::array<float, 2> material_uv{};   // static layouts: the pair used when m is not 0
  std::array<std::uint16_t, 4> quv{};
  std::array<std::uint8_t, 3> normal{128, 128, 255};
  std::uint8_t skin_byte3 = 0;  // two weights (nibbles)
  std::uint8_t skin_byte7 = 0;  // one weight (low seven bits)
  std::array<std::uint8_t, 4> bones{};
  std::array<std::uint8_t, 4> colour{};
};

using Triangle = std::array<std::uint16_t, 3>;

struct Range {
  std::string name;
  std::uint32_t mesh = 0;
  std::uint32_t first = 0;
  std::uint32_t last = 0;  // inclusive
};

struct ShapeHead {
  std::string name;
  std::uint32_t first_group = 0;
};

struct GroupRecord {
  std::uint32_t first_delta = 0;
  std::array<std::uint8_t, 12> mask{};  // bit k of the group: bit k % 8 of byte k / 8
};

// A skipped slot after resources-style skinned geometry.
struct Slot {
  std::uint32_t x = 1;  // not 0 ends the slot
  std::uint8_t y = 0;   // streamed models: not 0 ends the slot
  std::uint32_t c1 = 0;
  std::uint32_t c2 = 0;
};

struct SkinnedMesh {
  std::string name = "mesh";
  std::string material = "material";
  std::uint32_t uv_layers = 1;  // as stored (0 counts as 1)
  std::uint32_t bone_base = 0;
  std::uint32_t reserved = 0;
  std::uint32_t layout = kSkinned40;  // version 35 only
  Dequantisation dequantisation;      // version 35 only
  std::vector<Vertex> vertices;
  std::vector<Triangle> faces;
  bool streamed = false;  // streamed models: the geometry goes into the stream
  std::array<Slot, 2> slots{};
  std::vector<ShapeHead> shapes;
  std::vector<std::array<std::uint16_t, 3>> deltas;  // half-float bits x, y, z
  std::vector<GroupRecord> groups;
  // Index style: the tail after the faces.
  std::uint32_t t = 0;
  std::optional<std::uint32_t> stored_t;  // written without the bytes it announces
  std::uint8_t flags = 0;
  std::uint32_t morphs = 0;
  // Counts written as stored instead of the list sizes (hostile files).
  std::optional<std::uint32_t> stored_vertex_count;
  std::optional<std::uint32_t> stored_shape_count;
};

struct SkinnedModel {
  Style style = Style::Resources;
  std::uint32_t version = 35;
  bool streamed = false;  // version 35: stream flag 1 with a marker of 1
  std::string skeleton = "models/characters/soldier/soldier.md6skl";
  // Resources style: n u16 entries; index style: one byte per entry
  // ((bone count + 7) & ~7 of them).
  std::vector<std::uint16_t> bone_table;
  std::array<std::uint8_t, 4> first_word{};  // index style
  std::vector<SkinnedMesh> meshes;
  std::uint32_t extra_blocks = 0;  // index style, each with a = 1, b = 3
  std::vector<Range> ranges;
  std::optional<std::uint32_t> stored_mesh_count;
  std::optional<std::uint32_t> stored_range_count;
};

// The model entry and, for a streamed model, its embedded stream file.
struct SkinnedFiles {
  ByteVec model;
  ByteVec stream;
};
// `stream_prefix` bytes precede the compressed geometry in the stream file;
// the geometry is one Kraken stream.
SkinnedFiles write_skinned_model(const SkinnedModel& model, std::size_t stream_prefix = 5);

// A resources-style level block after a static mesh.
struct LevelBlock {
  std::uint32_t f = 0;
  std::vector<std::string> texts;
  std::uint32_t c1 = 0;
  std::uint32_t c2 = 0;
};

struct StaticMesh {
  std::vector<std::string> materials;  // resources style: the m names
  bool colour = true;                  // index style: marker FF FF FF FF
  std::uint32_t layout = kStatic48;    // resources style
  std::uint32_t face_layout = kTriangleList;  // index style
  Dequantisation dequantisation;
  std::vector<Vertex> vertices;
  // Triangle list: three per triangle, count I = size (may be not a multiple
  // of 3); strips: the raw u16 values.
  std::vector<std::uint16_t> indices;
  std::vector<LevelBlock> levels;  // resources style: level count - 1 blocks
  std::optional<std::uint32_t> stored_vertex_count;
};

struct StaticModel {
  Style style = Style::Resources;
  std::uint32_t version = 0;
  std::vector<std::string> mesh_names;  // index style header list
  std::vector<Range> ranges;
  std::optional<std::uint32_t> level_count;  // default: levels of the first mesh + 1
  std::vector<StaticMesh> meshes;
  std::optional<std::uint32_t> stored_mesh_count;
};

ByteVec write_static_model(const StaticModel& model);

// One entry of a game folder.
struct FolderEntry {
  std::string type;  // "baseModel", "model", "skeleton", "rs_emb_sfile" ...
  std::string name;
  ByteVec data;
  std::uint32_t version = 0;  // resources style
};

// Writes a game folder of the style under `root` (the style's marker file,
// then every entry, in order, in one container) and returns the path of
// the container to open.
std::filesystem::path write_game_folder(const std::filesystem::path& root, Style style,
                                        const std::vector<FolderEntry>& entries);

// The embedded stream's entry name of a model entry.
std::string stream_entry_name(const std::string& model_entry_name);

}  // namespace testkit::model
