// Models of the resources-style containers: little-endian counts, the
// version-35 skinned layouts with their dequantisation block and streamed
// geometry, blend shapes, and the level blocks of static models.

#include <array>
#include <cstdint>
#include <utility>

#include "kestrune/asset_names.hpp"
#include "model_reading.hpp"
#include "ravlin/utils/bit_stream.hpp"

namespace kestrune::model_reading {

namespace {

using ravlin::model::BlendShape;
using ravlin::model::Mesh;
using ravlin::model::MeshNameRange;
using ravlin::model::Model;
using ravlin::model::Vec3;
using ravlin::model::VertexBuffer;

// Layout tags compared against the u32 read before a dequantisation block; the number in each name
// is the vertex stride in bytes that the tag selects (40 or 48).
constexpr std::uint32_t kSkinned40 = 98431;   // 0x1807F
constexpr std::uint32_t kSkinned48 = 101471;  // 0x18C5F
constexpr std::uint32_t kStatic48 = 0x1801F;
constexpr std::uint32_t kStatic40 = 0x1807F;
// Static entries of this version carry 4 extra bytes after each mesh name.
constexpr std::uint32_t kStaticLevelVersion = 44;
// A uv layer count sets the vertex stride; real meshes have one or two.
constexpr std::uint32_t kMaxUvLayers = 16;

// ---------------------------------------------------------------------------
// Header probe.

// Passes over a sized string: u32 LE length, that many bytes.
IoResult<void> skip_sized_string(MemoryReader& reader) {
  RAVLIN_TRY_ASSIGN(const std::uint32_t length, reader.read_u32());
  return skip_bytes(reader, length);
}

// Passes over `count` named vertex ranges: a sized string and 12 bytes each.
IoResult<void> skip_ranges(MemoryReader& reader, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    RAVLIN_TRY(skip_sized_string(reader));
    RAVLIN_TRY(skip_bytes(reader, 12));
  }
  return ravlin::ok;
}

// Steps over the same prefix that parse_resources_base_model reads, decoding nothing, to reach the
// mesh count: the optional version-35 flag, the skeleton path, 25 bytes, the u16 bone table, 24
// bytes, the string list and 8 bytes.
IoResult<ModelCounts> probe_skinned(MemoryReader& reader, std::uint32_t version) {
  if (version == kNewSkinnedVersion) {
    RAVLIN_TRY_ASSIGN(const std::uint8_t flag, reader.read_u8());
    if (flag != 0) RAVLIN_TRY(skip_bytes(reader, 4));
  }
  RAVLIN_TRY(read_sized_string(reader));  // skeleton path
  RAVLIN_TRY(skip_bytes(reader, 25));
  ModelCounts counts;
  std::array<std::uint8_t, 2> raw{};
  RAVLIN_TRY(reader.read_exact(raw));
  // The u16 is assembled little-endian by hand: bytes 0x34 0x01 give 0x0134 = 308 bones.
  counts.bones = static_cast<std::uint16_t>(raw[0] | (raw[1] << 8));
  // The table has 2 bytes per bone, and 24 bytes follow it; in u64 the largest skip is 2 * 65535 +
  // 24 = 131094 bytes.
  RAVLIN_TRY(skip_bytes(reader, 2 * std::uint64_t{counts.bones} + 24));
  RAVLIN_TRY_ASSIGN(const std::uint32_t strings, reader.read_u32());
  for (std::uint32_t i = 0; i < strings; ++i) RAVLIN_TRY(skip_sized_string(reader));
  RAVLIN_TRY(skip_bytes(reader, 8));
  RAVLIN_TRY_ASSIGN(counts.meshes, reader.read_u32());
  return counts;
}

// Walks the header that parse_resources_model reads. 1 + 4 + 36 bytes here equal its 41-byte skip,
// and the 4 bytes skipped before the mesh count are where it reads the level count.
IoResult<ModelCounts> probe_static(MemoryReader& reader, std::uint32_t version) {
  ModelCounts counts;
  if (version == kStaticVariantVersion) {
    RAVLIN_TRY(skip_bytes(reader, 1));
    RAVLIN_TRY_ASSIGN(const std::uint32_t variant, reader.read_u32());
    RAVLIN_TRY(skip_bytes(reader, 12 + 24));
    RAVLIN_TRY_ASSIGN(const std::uint32_t ranges, reader.read_u32());
    RAVLIN_TRY(skip_ranges(reader, ranges));
    if (variant != 0) {
      // The mesh count is not read for a non-zero variant, so counts.meshes keeps its default.
      counts.not_supported = true;
      return counts;
    }
  } else {
    RAVLIN_TRY(skip_bytes(reader, 12));
    RAVLIN_TRY_ASSIGN(const std::uint32_t ranges, reader.read_u32());
    RAVLIN_TRY(skip_ranges(reader, ranges));
  }
  RAVLIN_TRY(skip_bytes(reader, 4));
  RAVLIN_TRY_ASSIGN(counts.meshes, reader.read_u32());
  return counts;
}

// ---------------------------------------------------------------------------
// Skinned models.

enum class SkinnedFormat {
  Quantized40,    // i16 position and uv, dequantised
  Float48Packed,  // f32 position, u16 uv pairs dequantised
  Float48,        // f32 position and uv
};

// V vertices and F faces of the geometry block at the reader's position.
AssetResult<SkinnedGeometry> read_skinned_geometry(Reader& in, bool v35, std::uint32_t uv_layers) {
  RAVLIN_TRY_ASSIGN(const std::uint32_t vertex_count, in.u32());
  RAVLIN_TRY_ASSIGN(const std::uint32_t face_count, in.u32());
  RAVLIN_TRY(in.skip(24));
  // Without a layout tag (not version 35), the stride is always 48, and the uv layer count picks
  // the uv encoding: one layer is an f32 pair, more are packed u16 pairs.
  SkinnedFormat format = uv_layers == 1 ? SkinnedFormat::Float48 : SkinnedFormat::Float48Packed;
  Dequantisation dq;
  if (v35) {
    RAVLIN_TRY_ASSIGN(const std::uint32_t layout, in.u32());
    if (layout == kSkinned40) {
      format = SkinnedFormat::Quantized40;
    } else if (layout == kSkinned48) {
      format = SkinnedFormat::Float48Packed;
    } else {
      // Any tag other than the two skinned layouts rejects the whole model, before any vertex
      // bytes are taken.
      return ravlin::Err{AssetError::unsupported()};
    }
    RAVLIN_TRY_ASSIGN(dq, in.dequantisation());
  }
  SkinnedGeometry geometry;
  geometry.vertex_size = format == SkinnedFormat::Quantized40 ? 40 : 48;
  // The whole vertex block is taken at once; vertex i starts at i * vertex_size within it.
  RAVLIN_TRY_ASSIGN(const auto bytes, in.take(vertex_count, geometry.vertex_size));
  geometry.vertices = VertexBuffer::with_capacity(vertex_count, 0, uv_layers, 4);
  VertexBuffer& buffer = geometry.vertices;
  for (std::size_t i = 0; i < vertex_count; ++i) {
    const std::uint8_t* p = bytes.data() + i * geometry.vertex_size;
    const std::size_t v = buffer.push_zeroed();
    switch (format) {
      case SkinnedFormat::Quantized40:
        // Quantised vertex: i16 x, y, z at 0, 2 and 4 (bytes 6 to 7 unread), one i16 uv pair at 8
        // and 10, skin data from 12, each component with its own scale and offset.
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
        // Packed vertex: f32 position at 0 to 11, then up to two u16 uv pairs of 4 bytes each at
        // 12 and 16, both through the same uv scale and offset. Layers past the second stay as
        // push_zeroed left them.
        for (std::uint32_t layer = 0; layer < 2 && layer < uv_layers; ++layer) {
          const std::uint8_t* q = p + 12 + 4 * layer;
          buffer.set_uv(v, layer,
                        {dequantize_u16(load_le<std::uint16_t>(q), dq.uv_scale[0], dq.uv_offset[0]),
                         dequantize_u16(load_le<std::uint16_t>(q + 2), dq.uv_scale[1], dq.uv_offset[1])});
        }
        write_skin(buffer, v, p + 20);
        break;
      // Float vertex: f32 uv at 12 and 16 for layer 0 only; the skin data starts at 20, as in the
      // packed layout.
      case SkinnedFormat::Float48:
        buffer.set_position(v, {f32_le(p), f32_le(p + 4), f32_le(p + 8)});
        buffer.set_uv(v, 0, {f32_le(p + 12), f32_le(p + 16)});
        write_skin(buffer, v, p + 20);
        break;
    }
  }
  RAVLIN_TRY_ASSIGN(geometry.faces, read_triangle_list(in, face_count, vertex_count));
  // 8 trailing bytes close the geometry block, so the caller's reader sits on the next field.
  RAVLIN_TRY(in.skip(8));
  return geometry;
}

// A skipped slot after the geometry.
IoResult<void> skip_slot(Reader& in, bool v35, bool streamed, std::uint64_t vertex_size) {
  // A non-zero first u32 ends the slot at once. So does a non-zero flag byte in a streamed model,
  // or a zero in either count. Otherwise the slot skips 24 bytes, 44 more in version 35, c1
  // vertices at the caller's stride, c2 six-byte records and 8 bytes. Example: version 35, c1 =
  // 100, c2 = 50, stride 40 gives 24 + 44 + 4000 + 300 + 8 = 4376 bytes.
  RAVLIN_TRY_ASSIGN(const std::uint32_t x, in.u32());
  if (x != 0) return ravlin::ok;
  // Version 35 has this byte in every slot, streamed or not.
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

// The blend shapes of one mesh. All shapes of the mesh together read at
// most G group records and make at most D targets, so the work stays linear
// in the file size; past either the model is invalid.
AssetResult<std::vector<BlendShape>> read_blend_shapes(Reader& in, bool streamed, std::size_t vertex_count) {
  RAVLIN_TRY_ASSIGN(const std::uint32_t shape_count, in.u32());
  // The check comes before the reserves below, which size both vectors by shape_count.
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
  // Only a streamed model with no shapes ends after the zero count; otherwise the delta and group
  // tables follow even when there are no shapes.
  if (shape_count == 0 && streamed) return shapes;
  RAVLIN_TRY_ASSIGN(const std::uint32_t delta_count, in.u32());
  // Each delta is 8 bytes: three half floats at 0, 2 and 4, with bytes 6 to 7 unread. Each group
  // record is 16 bytes: a u32 first delta index and a 96-bit vertex mask.
  RAVLIN_TRY_ASSIGN(const auto deltas, in.take(delta_count, 8));
  RAVLIN_TRY_ASSIGN(const std::uint32_t group_count, in.u32());
  RAVLIN_TRY_ASSIGN(const auto groups, in.take(group_count, 16));

  // One group record covers 96 vertices, so each shape reads ceil(V / 96) records. For V = 200:
  // (200 + 95) / 96 = 3 records, and the last uses only 8 of its 96 bits (vertices 192 to 199).
  const std::uint64_t groups_per_shape = (std::uint64_t{vertex_count} + 95) / 96;
  std::uint64_t records_read = 0;
  std::uint64_t targets_made = 0;
  for (std::size_t s = 0; s < shapes.size(); ++s) {
    std::uint64_t p = first_records[s];
    // A shape starts at its own first record and reads consecutive records. Reading stops at the
    // table's end, so a shape starting near it reads fewer groups.
    for (std::uint64_t g = 0; g < groups_per_shape && p < group_count; ++g, ++p) {
      // records_read counts across all shapes, which keeps the total number of records read within
      // group_count (the G bound).
      if (++records_read > group_count) return ravlin::Err{invalid_data()};
      const std::uint8_t* record = groups.data() + 16 * p;
      // Set bits take consecutive deltas from this index: a mask with bits 0 and 5 set and d = 7
      // gives vertex 96g to delta 7 and vertex 96g + 5 to delta 8.
      std::uint64_t d = load_le<std::uint32_t>(record);
      // Bit b of record g, read least significant first from the 12 mask bytes, stands for vertex
      // 96g + b.
      ravlin::utils::BitReader mask(std::span<const std::uint8_t>(record + 4, 12), ravlin::utils::BitOrder::LsbFirst);
      for (std::uint64_t b = 0; b < 96 && 96 * g + b < vertex_count; ++b) {
        auto bit = mask.read_bit();
        if (!bit) return ravlin::Err{unexpected_eof()};
        if (*bit == 0) continue;
        // d must index the delta table, and targets_made across all shapes may not pass
        // delta_count (the D bound).
        if (d >= delta_count || ++targets_made > delta_count) return ravlin::Err{invalid_data()};
        const std::uint8_t* delta = deltas.data() + 8 * d;
        // insert_or_assign means a vertex set twice within one shape keeps the later offset.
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
  // One offset per mesh, in mesh order: parse_resources_base_model seeks bytes to mesh_offsets[k]
  // for mesh k.
  std::vector<std::uint32_t> mesh_offsets;
};

// The trailer sits at the end of the main entry: 48 bytes (stream offset, compressed size, raw
// size, 36 skipped), then 24 bytes per mesh whose first u32 is that mesh's offset. Example: 3
// meshes give 24 * 3 + 48 = 120 bytes, starting 120 bytes before the end.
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
  // Puts main back where the caller's parse stopped, since the trailer lies past the meshes.
  main.set_position(resume);

  // The compressed bytes live in a separate raw-file asset whose key is hashed from a name built
  // around the entry name; if it is absent or of any other kind, the model is unsupported.
  const auto found = assets.find(key_hash("rs_emb_sfile/basemodel#" + entry.name + "#0"));
  if (found == assets.end() || found->second.kind() != AssetKind::RawFile) {
    return ravlin::Err{AssetError::unsupported()};
  }
  RAVLIN_TRY_ASSIGN(MemoryReader file, read_resource_entry(found->second.entry, false));
  // In u64, the sum cannot wrap, so a range ending past the file is caught here.
  if (std::uint64_t{stream_offset} + compressed_size > file.size()) return ravlin::Err{unexpected_eof()};
  file.set_position(stream_offset);
  RAVLIN_TRY_ASSIGN(Bytes compressed, read_bytes(file, compressed_size));
  RAVLIN_TRY_ASSIGN(Bytes raw, try_zeroed_bytes(raw_size));
  // The compressed copy is freed inside the call. A raw_size of 0 fails, since oodle_decompress
  // returns 0 for an empty destination.
  RAVLIN_TRY_ASSIGN(const std::uint64_t produced, decompress_oodle_owned(std::move(compressed), raw));
  if (produced < raw_size) return ravlin::Err{AssetError::decompression_failed()};
  stream.bytes = MemoryReader(std::move(raw));
  return stream;
}

// ---------------------------------------------------------------------------
// Static models.

enum class StaticFormat { Quantized40, Float48 };

// One mesh's vertices; `own_uv`: the mesh has no material and keeps its uv
// in the position block.
void read_static_vertices(VertexBuffer& buffer, std::span<const std::uint8_t> bytes, StaticFormat format,
                          const Dequantisation& dq, bool own_uv) {
  // A trailing partial vertex is ignored: 100 bytes at stride 48 give 2 vertices.
  const std::uint64_t size = format == StaticFormat::Quantized40 ? 40 : 48;
  const std::size_t count = bytes.size() / size;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = bytes.data() + i * size;
    const std::size_t v = buffer.push_zeroed();
    // Float-layout offsets; the quantised layout moves the normal to 12 and the colour to 20.
    std::size_t normal_at = 20;
    std::size_t colour_at = 28;
    switch (format) {
      case StaticFormat::Quantized40:
        buffer.set_position(v, {dequantize_i16(i16_le(p), dq.position_scale[0], dq.position_offset[0]),
                                dequantize_i16(i16_le(p + 2), dq.position_scale[1], dq.position_offset[1]),
                                dequantize_i16(i16_le(p + 4), dq.position_scale[2], dq.position_offset[2])});
        // The caller sets own_uv only for a mesh with no materials; such a mesh takes its uv from
        // the quantised pair at 8, while others take the f32 pair at 24.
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
        // Float layout: own uv at 12 and 16, otherwise at 32 and 36.
        buffer.set_uv(v, 0,
                      own_uv ? ravlin::model::Vec2{f32_le(p + 12), f32_le(p + 16)}
                             : ravlin::model::Vec2{f32_le(p + 32), f32_le(p + 36)});
        break;
    }
    write_normal_and_colour(buffer, v, p + normal_at, p + colour_at);
  }
}

// The A - 1 level blocks after a static mesh.
IoResult<void> skip_level_blocks(Reader& in, std::uint32_t blocks, std::uint32_t version) {
  // A non-zero first u32 makes that u32 the whole block. Otherwise it holds a text list, two
  // counts c1 and c2, 44 bytes, c1 vertices, c2 two-byte indices and 40 bytes. Example: version
  // 44, c1 = 10, c2 = 30 skips 44 + 480 + 60 + 40 bytes after the texts.
  for (std::uint32_t i = 0; i < blocks; ++i) {
    RAVLIN_TRY_ASSIGN(const std::uint32_t f, in.u32());
    if (f != 0) continue;
    RAVLIN_TRY_ASSIGN(const std::uint32_t texts, in.u32());
    for (std::uint32_t t = 0; t < texts; ++t) RAVLIN_TRY(in.text());
    RAVLIN_TRY_ASSIGN(const std::uint32_t c1, in.u32());
    RAVLIN_TRY_ASSIGN(const std::uint32_t c2, in.u32());
    RAVLIN_TRY(in.skip(4 + 40));
    // The stride comes from the entry version, not from the mesh's own layout tag.
    RAVLIN_TRY(in.skip(std::uint64_t{c1} * (version == kStaticVariantVersion ? 40 : 48)));
    RAVLIN_TRY(in.skip(std::uint64_t{c2} * 2));
    RAVLIN_TRY(in.skip(40));
  }
  return ravlin::ok;
}

}  // namespace

IoResult<ModelCounts> probe_resources_model(MemoryReader& reader, std::uint32_t version, bool skinned) {
  return skinned ? probe_skinned(reader, version) : probe_static(reader, version);
}

// Every mesh's fields come from the main reader; the geometry of a streamed mesh comes from the
// decoded stream instead.
AssetResult<Model> parse_resources_base_model(const ResourceEntry& entry, MemoryReader& data, ModelFinish finish) {
  const bool v35 = entry.version == kNewSkinnedVersion;
  bool streamed = false;
  if (v35) {
    RAVLIN_TRY_ASSIGN(const std::uint8_t flag, data.read_u8());
    if (flag != 0) {
      RAVLIN_TRY_ASSIGN(const std::uint32_t marker, data.read_u32());
      // A model is streamed only when the flag is set and the following u32 is non-zero.
      streamed = marker != 0;
    }
  }
  std::optional<ReadGuard<AssetMap>> guard;
  RAVLIN_TRY_ASSIGN(ravlin::model::Skeleton skeleton, read_model_skeleton(data, finish, guard));
  Reader in(data, false);
  const std::size_t bone_count = skeleton.bones.size();

  // Bone table (u16 entries): entry m is the vertex-side number of skeleton bone m.
  RAVLIN_TRY(in.skip(25));
  std::array<std::uint8_t, 2> raw{};
  RAVLIN_TRY(data.read_exact(raw));
  const std::uint16_t n = load_le<std::uint16_t>(raw.data());
  RAVLIN_TRY_ASSIGN(const auto table, in.take(n, 2));
  // Inverts the table: each entry e = table[m] sets remap[e] = m. Table [2, 0, 1] gives remap [1,
  // 2, 0]. An entry of n or more is invalid; with a repeated entry the later m wins, and slots no
  // entry names stay 0.
  std::vector<std::uint16_t> remap(n, 0);
  for (std::uint16_t m = 0; m < n; ++m) {
    const std::uint16_t e = load_le<std::uint16_t>(table.data() + 2 * m);
    if (e >= n) return ravlin::Err{invalid_data()};
    remap[e] = m;
  }
  RAVLIN_TRY(in.skip(24));
  RAVLIN_TRY_ASSIGN(const std::uint32_t texts, in.u32());
  for (std::uint32_t i = 0; i < texts; ++i) RAVLIN_TRY(in.skip_text());
  RAVLIN_TRY(in.skip(8));
  RAVLIN_TRY_ASSIGN(const std::uint32_t mesh_count, in.u32());
  RAVLIN_TRY(in.need(mesh_count, 16));
  Model model = Model::with_capacity(mesh_count);
  model.skeleton = std::move(skeleton);

  std::optional<DecodedStream> stream;
  if (streamed) {
    // The trailer and stream are read once, before the meshes, so that every mesh can seek into
    // them.
    RAVLIN_TRY_ASSIGN(stream, read_stream(data, entry, mesh_count, *finish.held_assets));
  }

  for (std::uint32_t k = 0; k < mesh_count; ++k) {
    RAVLIN_TRY(in.text());  // mesh name
    RAVLIN_TRY(in.text());  // material name; the ranges name the materials
    RAVLIN_TRY(in.skip(1));
    RAVLIN_TRY_ASSIGN(std::uint32_t uv_layers, in.u32());
    // A count of 0 is read as one layer; that single layer selects the f32 uv layout outside
    // version 35.
    if (uv_layers == 0) uv_layers = 1;
    if (uv_layers > kMaxUvLayers) return ravlin::Err{invalid_data()};
    RAVLIN_TRY_ASSIGN(const std::uint32_t bone_base, in.u32());
    RAVLIN_TRY(in.skip(8));
    RAVLIN_TRY_ASSIGN(const std::uint32_t reserved, in.u32());
    if (reserved != 0) return ravlin::Err{AssetError::unsupported()};
    bool mesh_streamed = false;
    if (v35) {
      RAVLIN_TRY(in.skip(1));
      // The per-mesh flag exists only in streamed version-35 models, so mesh_streamed implies that
      // stream was read.
      if (streamed) {
        RAVLIN_TRY_ASSIGN(const std::uint8_t flag, in.u8());
        mesh_streamed = flag != 0;
      }
    }
    SkinnedGeometry geometry;
    if (mesh_streamed) {
      stream->bytes.set_position(stream->mesh_offsets[k]);
      Reader from_stream(stream->bytes, false);
      RAVLIN_TRY_ASSIGN(geometry, read_skinned_geometry(from_stream, v35, uv_layers));
    } else {
      RAVLIN_TRY_ASSIGN(geometry, read_skinned_geometry(in, v35, uv_layers));
    }
    RAVLIN_TRY(remap_bones(geometry.vertices, bone_base, remap, bone_count));
    // Both slots are skipped with the stride of the mesh just read.
    RAVLIN_TRY(skip_slot(in, v35, streamed, geometry.vertex_size));
    RAVLIN_TRY(skip_slot(in, v35, streamed, geometry.vertex_size));
    Mesh mesh;
    // The blend shapes are sized by the vertices actually decoded.
    RAVLIN_TRY_ASSIGN(mesh.blend_shapes, read_blend_shapes(in, streamed, geometry.vertices.len()));
    if (v35) RAVLIN_TRY(in.skip(1));
    mesh.faces = std::move(geometry.faces);
    mesh.vertices = std::move(geometry.vertices);
    model.meshes.push_back(std::move(mesh));
  }

  RAVLIN_TRY(finish_model_with_file_ranges(in, model, finish));
  return model;
}

// The 41- or 12-byte skip matches probe_static's header.
AssetResult<Model> parse_resources_model(const ResourceEntry& entry, MemoryReader& data, const ModelFinish& finish) {
  Reader in(data, false);
  NameSet names;
  std::vector<std::string> mesh_names;
  std::vector<MeshNameRange> ranges;
  RAVLIN_TRY(in.skip(entry.version == kStaticVariantVersion ? 41 : 12));
  RAVLIN_TRY(read_ranges(in, ranges, names));
  RAVLIN_TRY_ASSIGN(const std::uint32_t level_count, in.u32());
  // If the file names ranges, those are used; otherwise each mesh gets a whole-mesh range from
  // add_whole_mesh_range.
  const bool file_ranges = !ranges.empty();
  std::vector<bool> implicit(ranges.size(), false);
  RAVLIN_TRY_ASSIGN(const std::uint32_t mesh_count, in.u32());
  RAVLIN_TRY(in.skip(12));
  RAVLIN_TRY(in.need(mesh_count, 16));
  Model model = Model::with_capacity(mesh_count);

  for (std::uint32_t k = 0; k < mesh_count; ++k) {
    RAVLIN_TRY(in.skip_text());  // mesh name, not decoded
    if (entry.version == kStaticLevelVersion) RAVLIN_TRY(in.skip(4));
    RAVLIN_TRY_ASSIGN(const std::uint32_t texts, in.u32());
    for (std::uint32_t i = 0; i < texts; ++i) RAVLIN_TRY(in.skip_text());
    RAVLIN_TRY(in.skip(12));
    RAVLIN_TRY_ASSIGN(const std::uint32_t material_count, in.u32());
    RAVLIN_TRY(in.need(material_count, 4));
    // Every material name joins names; only the first becomes the mesh's name.
    for (std::uint32_t i = 0; i < material_count; ++i) {
      RAVLIN_TRY_ASSIGN(std::string name, in.text());
      names.add(name);
      if (i == 0) mesh_names.push_back(std::move(name));
    }
    RAVLIN_TRY_ASSIGN(const std::uint32_t vertex_count, in.u32());
    RAVLIN_TRY_ASSIGN(const std::uint32_t index_count, in.u32());
    RAVLIN_TRY_ASSIGN(const std::uint32_t layout, in.u32());
    StaticFormat format = StaticFormat::Float48;
    // kStatic40 selects quantised vertices and kStatic48 float ones; any other tag is unsupported.
    // A dequantisation block follows either way.
    if (layout == kStatic40) {
      format = StaticFormat::Quantized40;
    } else if (layout != kStatic48) {
      return ravlin::Err{AssetError::unsupported()};
    }
    RAVLIN_TRY_ASSIGN(const Dequantisation dq, in.dequantisation());
    RAVLIN_TRY_ASSIGN(const auto bytes, in.take(vertex_count, format == StaticFormat::Quantized40 ? 40 : 48));
    Mesh mesh;
    mesh.vertices = VertexBuffer::with_capacity(vertex_count, 1, 1, 0);
    read_static_vertices(mesh.vertices, bytes, format, dq, material_count == 0);
    // Faces are index_count / 3, rounded down: 10 indices give 3 faces.
    RAVLIN_TRY_ASSIGN(mesh.faces, read_triangle_list(in, index_count / 3, vertex_count));
    RAVLIN_TRY(in.skip(40));
    // After each mesh come the blocks of the other levels, so only the first level's geometry is
    // decoded.
    RAVLIN_TRY(skip_level_blocks(in, level_count - 1, entry.version));
    if (!file_ranges) RAVLIN_TRY(add_whole_mesh_range(ranges, implicit, mesh_names, k, vertex_count));
    model.meshes.push_back(std::move(mesh));
  }

  RAVLIN_TRY(finish_model(model, names, std::move(ranges), implicit, finish));
  return model;
}

}  // namespace kestrune::model_reading
