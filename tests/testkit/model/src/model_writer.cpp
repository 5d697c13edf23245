/*
 * Builds byte images of model entries for tests: skinned models in either container style (with,
 * for streamed resources-style models, a separate Kraken-compressed geometry stream), static
 * models in either style, and a game folder holding them. Every writer appends to an `Out`, which
 * writes in big-endian order for the index style and little-endian for the resources style, while
 * dequantisation blocks, deltas and most resources-style vertex fields use the fixed little-endian
 * helpers. Optional stored counts replace the counts written while the lists that follow are still
 * written in full, so a file's count can disagree with its contents. The resulting byte vectors
 * are handed to `write_game_folder` as entry data.
 */
#include "testkit/model/model_writer.hpp"

#include <bit>

#include "testkit/catalog/asset_headers.hpp"
#include "testkit/catalog/containers.hpp"
#include "testkit/oodle/kraken_writer.hpp"

namespace testkit::model {

namespace {

namespace tk = testkit::catalog;

// Numbers in the byte order of one container style.
struct Out {
  ByteVec bytes;
  // Chooses the order of `u16`, `u32` and `f32` only; the `le` helpers ignore it.
  bool big_endian = false;

  void u8(std::uint8_t v) { bytes.push_back(v); }
  void u16(std::uint16_t v) { big_endian ? tk::put_u16be(bytes, v) : tk::put_u16le(bytes, v); }
  void u32(std::uint32_t v) { big_endian ? tk::put_u32be(bytes, v) : tk::put_u32le(bytes, v); }
  void u16le(std::uint16_t v) { tk::put_u16le(bytes, v); }
  void u32le(std::uint32_t v) { tk::put_u32le(bytes, v); }
  void f32(float v) { tk::put_f32(bytes, v, big_endian); }
  void f32le(float v) { tk::put_f32(bytes, v, false); }
  void zeros(std::size_t n) { tk::put_zeros(bytes, n); }
  void text(const std::string& s) { tk::put_sized_string(bytes, s); }
  void append(const ByteVec& other) { bytes.insert(bytes.end(), other.begin(), other.end()); }
};

// Ten little-endian floats, 40 bytes in all, whatever the container's byte order; the version 35
// skinned header and static resources meshes place it right after the layout code.
void put_dequantisation(Out& out, const Dequantisation& d) {
  for (float v : d.position_scale) out.f32le(v);
  for (float v : d.position_offset) out.f32le(v);
  for (float v : d.uv_scale) out.f32le(v);
  for (float v : d.uv_offset) out.f32le(v);
}

// The 12-byte skin block: packed normal, weight bytes 3 and 7, four bone bytes.
void put_skin(Out& out, const Vertex& v) {
  out.u8(v.normal[0]);
  out.u8(v.normal[1]);
  out.u8(v.normal[2]);
  out.u8(v.skin_byte3);
  out.zeros(3);
  out.u8(v.skin_byte7);
  for (std::uint8_t b : v.bones) out.u8(b);
}

void put_range(Out& out, const Range& r) {
  out.text(r.name);
  // Index-style (big-endian) ranges carry four zero bytes between the name and the mesh number.
  if (out.big_endian) out.zeros(4);
  out.u32(r.mesh);
  out.u32(r.first);
  out.u32(r.last);
}

void put_ranges(Out& out, const std::vector<Range>& ranges, std::optional<std::uint32_t> stored) {
  // A stored count replaces only the number written; every range in the list still follows.
  out.u32(stored.value_or(static_cast<std::uint32_t>(ranges.size())));
  for (const Range& r : ranges) put_range(out, r);
}

// Skinned vertex sizes: 32 index style; version 35 by layout code; other
// versions 48.
enum class SkinnedVertexKind { Index32, Quantized40, Packed48, Float48 };

// Picks the vertex layout from style, version and layers. Example: version 36 with `uv_layers` 0
// counts as one layer and gives Float48, while two layers give Packed48. In version 35 any layout
// code other than `kSkinned40` gives Packed48.
SkinnedVertexKind skinned_kind(const SkinnedModel& model, const SkinnedMesh& mesh) {
  if (model.style == Style::Index) return SkinnedVertexKind::Index32;
  if (model.version == 35) return mesh.layout == kSkinned40 ? SkinnedVertexKind::Quantized40 : SkinnedVertexKind::Packed48;
  const std::uint32_t layers = mesh.uv_layers == 0 ? 1 : mesh.uv_layers;
  return layers == 1 ? SkinnedVertexKind::Float48 : SkinnedVertexKind::Packed48;
}

std::size_t skinned_size(SkinnedVertexKind kind) {
  // Index32 is 12 position + 8 uv + 12 skin; Quantized40 is 6 + 2 pad + 4 + 12 + 16 pad; both
  // 48-byte kinds are 12 + 8 + 12 + 16 pad.
  return kind == SkinnedVertexKind::Index32 ? 32 : (kind == SkinnedVertexKind::Quantized40 ? 40 : 48);
}

// Only Index32 follows the container's byte order; the other three kinds are written
// little-endian.
void put_skinned_vertex(Out& out, SkinnedVertexKind kind, const Vertex& v) {
  switch (kind) {
    case SkinnedVertexKind::Index32:
      for (float p : v.position) out.f32(p);
      out.f32(v.uv[0]);
      out.f32(v.uv[1]);
      put_skin(out, v);
      break;
    case SkinnedVertexKind::Quantized40:
      // Each i16 is stored as its two's-complement bits, then two bytes of padding fill the
      // position to eight bytes.
      for (std::int16_t q : v.qposition) out.u16le(static_cast<std::uint16_t>(q));
      out.zeros(2);
      out.u16le(v.quv[0]);
      out.u16le(v.quv[1]);
      put_skin(out, v);
      out.zeros(16);
      break;
    case SkinnedVertexKind::Packed48:
      for (float p : v.position) out.f32le(p);
      for (std::uint16_t q : v.quv) out.u16le(q);
      put_skin(out, v);
      out.zeros(16);
      break;
    case SkinnedVertexKind::Float48:
      for (float p : v.position) out.f32le(p);
      out.f32le(v.uv[0]);
      out.f32le(v.uv[1]);
      put_skin(out, v);
      out.zeros(16);
      break;
  }
}

// The resources-style geometry block (V, F, 24 bytes, version 35 layout and
// dequantisation, vertices, faces, 8 bytes).
ByteVec skinned_geometry(const SkinnedModel& model, const SkinnedMesh& mesh) {
  // A fresh `Out` is little-endian, matching the resources style, the only one that uses this
  // block.
  Out out;
  const SkinnedVertexKind kind = skinned_kind(model, mesh);
  // A stored vertex count may differ from the vertices written after it.
  out.u32(mesh.stored_vertex_count.value_or(static_cast<std::uint32_t>(mesh.vertices.size())));
  out.u32(static_cast<std::uint32_t>(mesh.faces.size()));
  out.zeros(24);
  // Version 35 adds 4 + 40 = 44 bytes here, the same 44 that `put_slot` skips for such models.
  if (model.version == 35) {
    out.u32(mesh.layout);
    put_dequantisation(out, mesh.dequantisation);
  }
  for (const Vertex& v : mesh.vertices) put_skinned_vertex(out, kind, v);
  for (const Triangle& f : mesh.faces) {
    for (std::uint16_t i : f) out.u16(i);
  }
  out.zeros(8);
  return out.bytes;
}

// A slot ends early at each nonzero guard: x, then (streamed models only) y, then a zero c1 or c2.
// Otherwise it skips a geometry of the mesh's vertex size. Example: version 35, 40-byte vertices,
// c1 2, c2 1 give 24 + 44 + 80 + 6 + 8 = 162 zero bytes after the counts.
void put_slot(Out& out, const SkinnedModel& model, const Slot& slot, std::size_t vertex_size) {
  out.u32(slot.x);
  if (slot.x != 0) return;
  if (model.version == 35) out.zeros(1);
  // The y byte depends on the model's stream flag, not the mesh's.
  if (model.streamed) {
    out.u8(slot.y);
    if (slot.y != 0) return;
  }
  out.u32(slot.c1);
  out.u32(slot.c2);
  if (slot.c1 == 0 || slot.c2 == 0) return;
  out.zeros(24);
  if (model.version == 35) out.zeros(44);
  out.zeros(slot.c1 * vertex_size + slot.c2 * 6 + 8);
}

void put_blend_shapes(Out& out, const SkinnedModel& model, const SkinnedMesh& mesh) {
  // The heads loop writes every shape even when a stored count differs.
  out.u32(mesh.stored_shape_count.value_or(static_cast<std::uint32_t>(mesh.shapes.size())));
  for (const ShapeHead& head : mesh.shapes) {
    out.text(head.name);
    out.u32(head.first_group);
  }
  // A streamed model with no shapes ends the section after the zero shape count, with no delta or
  // group counts.
  if (mesh.shapes.empty() && model.streamed) return;
  out.u32(static_cast<std::uint32_t>(mesh.deltas.size()));
  for (const auto& d : mesh.deltas) {
    // Each delta is three little-endian half-float bit patterns plus two zero bytes, eight bytes
    // in all; each group record that follows takes 16 bytes.
    for (std::uint16_t h : d) out.u16le(h);
    out.zeros(2);
  }
  out.u32(static_cast<std::uint32_t>(mesh.groups.size()));
  for (const GroupRecord& g : mesh.groups) {
    out.u32(g.first_delta);
    out.bytes.insert(out.bytes.end(), g.mask.begin(), g.mask.end());
  }
}

// Index-style meshes carry their geometry inline, followed by a tail whose sizes depend on the
// vertex count v.
void put_index_skinned_mesh(Out& out, const SkinnedModel& model, const SkinnedMesh& mesh) {
  out.text(mesh.name);
  out.text(mesh.material);
  out.zeros(5);
  out.u32(mesh.stored_vertex_count.value_or(static_cast<std::uint32_t>(mesh.vertices.size())));
  out.u32(static_cast<std::uint32_t>(mesh.faces.size()));
  out.zeros(24);
  for (const Vertex& v : mesh.vertices) put_skinned_vertex(out, SkinnedVertexKind::Index32, v);
  for (const Triangle& f : mesh.faces) {
    for (std::uint16_t i : f) out.u16(i);
  }
  out.u32(mesh.bone_base);
  out.zeros(4);
  const std::size_t v = mesh.vertices.size();
  // A stored t is written alone, announcing bytes that are not there.
  if (mesh.stored_t) {
    out.u32(*mesh.stored_t);
  } else {
    out.u32(mesh.t);
    // Example: t 2 with 3 vertices writes 2 + 2 × 3 × 8 = 50 zero bytes.
    out.zeros(mesh.t + std::size_t{mesh.t} * v * 8);
  }
  out.u8(mesh.flags);
  // Bit 0 of the flags adds four bytes per vertex.
  if ((mesh.flags & 1) != 0) out.zeros(4 * v);
  out.u32(mesh.morphs);
  for (std::uint32_t i = 0; i < mesh.morphs; ++i) {
    out.text("morph");
    // Each morph is a name plus 3 bytes per vertex and 4 more; with 3 vertices that is 13 zero
    // bytes.
    out.zeros(3 * v + 4);
  }
  // When the model's first word equals this exact four-byte value, each mesh ends with one more
  // zero byte.
  if (model.first_word == std::array<std::uint8_t, 4>{0x29, 0x36, 0x4D, 0x4D}) out.zeros(1);
}

}  // namespace

SkinnedFiles write_skinned_model(const SkinnedModel& model, std::size_t stream_prefix) {
  Out out;
  // The index style writes one big-endian entry with no stream; the resources style follows after
  // the index branch returns.
  out.big_endian = model.style == Style::Index;
  const std::uint32_t mesh_count = model.stored_mesh_count.value_or(static_cast<std::uint32_t>(model.meshes.size()));
  if (model.style == Style::Index) {
    out.bytes.insert(out.bytes.end(), model.first_word.begin(), model.first_word.end());
    out.zeros(8);
    out.text(model.skeleton);
    out.zeros(29);
    // Each table entry is narrowed to its low byte, one byte per entry.
    for (std::uint16_t e : model.bone_table) out.u8(static_cast<std::uint8_t>(e));
    out.zeros(24);
    out.u32(mesh_count);
    for (const SkinnedMesh& mesh : model.meshes) put_index_skinned_mesh(out, model, mesh);
    out.u32(model.extra_blocks);
    // Each extra block is 72 + 4 + 4 + 5 = 85 bytes.
    for (std::uint32_t i = 0; i < model.extra_blocks; ++i) {
      out.zeros(72);
      tk::put_u32be(out.bytes, 1);  // a: 2 bytes follow
      tk::put_u32le(out.bytes, 3);  // b: 3 bytes follow
      out.zeros(2 + 3);
    }
    put_ranges(out, model.ranges, model.stored_range_count);
    return {out.bytes, {}};
  }

  // Version 35 opens with the stream flag byte, and streamed models add a marker word of 1.
  if (model.version == 35) {
    out.u8(model.streamed ? 1 : 0);
    if (model.streamed) out.u32(1);
  }
  out.text(model.skeleton);
  out.zeros(25);
  out.u16(static_cast<std::uint16_t>(model.bone_table.size()));
  for (std::uint16_t e : model.bone_table) out.u16(e);
  out.zeros(24);
  out.u32(1);  // one skipped text
  out.text("joints");
  out.zeros(8);
  out.u32(mesh_count);
  // Collects the geometry of in-stream meshes back to back; `offsets` keeps one entry per mesh.
  Out raw;  // the decoded stream
  std::vector<std::uint32_t> offsets;
  for (const SkinnedMesh& mesh : model.meshes) {
    const SkinnedVertexKind kind = skinned_kind(model, mesh);
    out.text(mesh.name);
    out.text(mesh.material);
    out.zeros(1);
    out.u32(mesh.uv_layers);
    out.u32(mesh.bone_base);
    out.zeros(8);
    out.u32(mesh.reserved);
    // Both flags are needed: a mesh marked streamed inside a non-streamed model keeps its geometry
    // inline.
    const bool in_stream = model.streamed && mesh.streamed;
    if (model.version == 35) {
      out.zeros(1);
      if (model.streamed) out.u8(mesh.streamed ? 1 : 0);
    }
    // The offset is the stream size before appending, so the first streamed geometry sits at 0.
    // Non-streamed meshes also record 0. Example: two streamed meshes whose first geometry is 100
    // bytes get 0 and 100.
    offsets.push_back(in_stream ? static_cast<std::uint32_t>(raw.bytes.size()) : 0);
    (in_stream ? raw : out).append(skinned_geometry(model, mesh));
    // Slots and blend shapes stay in the model entry even when the geometry went to the stream.
    for (const Slot& slot : mesh.slots) put_slot(out, model, slot, skinned_size(kind));
    put_blend_shapes(out, model, mesh);
    // Each version 35 mesh ends with one zero byte.
    if (model.version == 35) out.zeros(1);
  }
  put_ranges(out, model.ranges, model.stored_range_count);

  SkinnedFiles files;
  if (model.streamed) {
    // The raw size in the trailer then reports these 16 bytes.
    if (raw.bytes.empty()) raw.zeros(16);  // a stream holds at least one byte
    const auto compressed = testkit::oodle::kraken_stream(raw.bytes);
    // The prefix is filled with 0xEE, and the trailer's stream offset equals its length, so the
    // compressed data starts right after it.
    files.stream.assign(stream_prefix, 0xEE);
    files.stream.insert(files.stream.end(), compressed.begin(), compressed.end());
    // Trailer: stream offset, compressed size, raw size, 36 bytes, then per
    // mesh its geometry offset and 20 bytes.
    out.u32(static_cast<std::uint32_t>(stream_prefix));
    out.u32(static_cast<std::uint32_t>(compressed.size()));
    out.u32(static_cast<std::uint32_t>(raw.bytes.size()));
    out.zeros(36);
    // One 24-byte record per mesh in the list, including the zero offsets of inline meshes.
    for (std::uint32_t offset : offsets) {
      out.u32(offset);
      out.zeros(20);
    }
  }
  files.model = std::move(out.bytes);
  return files;
}

namespace {

// Index style: 32 bytes (12 + 8 + 4 + 4 + 4). `kStatic40`: 6 + 2 + 4 + 4 + 4 + 4 + 8 + 8 = 40. Any
// other layout code takes the 48-byte branch.
void put_static_vertex(Out& out, Style style, std::uint32_t layout, const Vertex& v) {
  auto rgba = [&] {
    for (std::uint8_t c : v.colour) out.u8(c);
  };
  auto normal = [&] {
    out.u8(v.normal[0]);
    out.u8(v.normal[1]);
    out.u8(v.normal[2]);
    // The normal is padded to four bytes.
    out.zeros(1);
  };
  // Only this branch follows the container's byte order; the resources branches are little-endian
  // throughout.
  if (style == Style::Index) {  // 32 bytes, BE floats
    for (float p : v.position) out.f32(p);
    out.f32(v.uv[0]);
    out.f32(v.uv[1]);
    normal();
    out.zeros(4);
    rgba();
  } else if (layout == kStatic40) {
    for (std::int16_t q : v.qposition) out.u16le(static_cast<std::uint16_t>(q));
    out.zeros(2);
    out.u16le(v.quv[0]);
    out.u16le(v.quv[1]);
    normal();
    out.zeros(4);
    rgba();
    out.f32le(v.material_uv[0]);
    out.f32le(v.material_uv[1]);
    out.zeros(8);
  } else {  // 48 bytes
    for (float p : v.position) out.f32le(p);
    out.f32le(v.uv[0]);
    out.f32le(v.uv[1]);
    normal();
    out.zeros(4);
    rgba();
    out.f32le(v.material_uv[0]);
    out.f32le(v.material_uv[1]);
    out.zeros(8);
  }
}

}  // namespace

ByteVec write_static_model(const StaticModel& model) {
  Out out;
  out.big_endian = model.style == Style::Index;
  const std::uint32_t mesh_count = model.stored_mesh_count.value_or(static_cast<std::uint32_t>(model.meshes.size()));
  if (model.style == Style::Index) {
    out.zeros(8);
    out.u32(static_cast<std::uint32_t>(model.mesh_names.size()));
    for (const std::string& name : model.mesh_names) out.text(name);
    out.zeros(12);
    // Static models have no stored range count, so the count is the list size.
    put_ranges(out, model.ranges, {});
    out.u32(mesh_count);
    for (const StaticMesh& mesh : model.meshes) {
      // Four bytes of FF or 00 by the colour flag, then four zero bytes.
      const std::uint8_t marker = mesh.colour ? 0xFF : 0x00;
      out.bytes.insert(out.bytes.end(), 4, marker);
      out.zeros(4);
      out.u32(mesh.stored_vertex_count.value_or(static_cast<std::uint32_t>(mesh.vertices.size())));
      // The count is every index, even when fewer are written.
      out.u32(static_cast<std::uint32_t>(mesh.indices.size()));
      out.u32(mesh.face_layout);
      out.zeros(40);
      for (const Vertex& v : mesh.vertices) put_static_vertex(out, Style::Index, 0, v);
      // A triangle list drops a trailing partial triangle: 7 indices are counted as 7 but 6 are
      // written. Strips are written whole.
      const std::size_t stored =
          mesh.face_layout == kTriangleList ? mesh.indices.size() / 3 * 3 : mesh.indices.size();
      for (std::size_t i = 0; i < stored; ++i) out.u16(mesh.indices[i]);
      out.zeros(32);
    }
    return out.bytes;
  }

  // The header is 41 zero bytes for version 62 and 12 otherwise.
  if (model.version == 62) {
    out.zeros(41);
  } else {
    out.zeros(12);
  }
  put_ranges(out, model.ranges, {});
  // The default comes from the first mesh only: two level blocks give 3, and no meshes give 1.
  // Each mesh still writes its own blocks.
  const std::uint32_t levels = model.level_count.value_or(
      model.meshes.empty() ? 1 : static_cast<std::uint32_t>(model.meshes.front().levels.size() + 1));
  out.u32(levels);
  out.u32(mesh_count);
  out.zeros(12);
  for (const StaticMesh& mesh : model.meshes) {
    // Every mesh is named "mesh"; version 44 adds four bytes after the name.
    out.text("mesh");  // name: u32 length and bytes
    if (model.version == 44) out.zeros(4);
    out.u32(0);  // no texts
    out.zeros(12);
    out.u32(static_cast<std::uint32_t>(mesh.materials.size()));
    for (const std::string& name : mesh.materials) out.text(name);
    out.u32(mesh.stored_vertex_count.value_or(static_cast<std::uint32_t>(mesh.vertices.size())));
    out.u32(static_cast<std::uint32_t>(mesh.indices.size()));
    out.u32(mesh.layout);
    put_dequantisation(out, mesh.dequantisation);
    for (const Vertex& v : mesh.vertices) put_static_vertex(out, Style::Resources, mesh.layout, v);
    // As in the index style, only whole triangles are written under the full index count.
    for (std::size_t i = 0; i < mesh.indices.size() / 3 * 3; ++i) out.u16(mesh.indices[i]);
    out.zeros(40);
    for (const LevelBlock& level : mesh.levels) {
      out.u32(level.f);
      // A nonzero f ends the block after its word.
      if (level.f != 0) continue;
      out.u32(static_cast<std::uint32_t>(level.texts.size()));
      for (const std::string& t : level.texts) out.text(t);
      out.u32(level.c1);
      out.u32(level.c2);
      out.zeros(4 + 40);
      // Example: version 62 with c1 3 and c2 6 skips 44, then 3 × 40 + 6 × 2 + 40 = 172 bytes.
      out.zeros(std::size_t{level.c1} * (model.version == 62 ? 40 : 48) + std::size_t{level.c2} * 2 + 40);
    }
  }
  return out.bytes;
}

std::filesystem::path write_game_folder(const std::filesystem::path& root, Style style,
                                        const std::vector<FolderEntry>& entries) {
  // The index style ignores each entry's version and adds a virtualtextures directory beside the
  // container.
  if (style == Style::Index) {
    const tk::GameFolder folder(root, tk::GameFolder::Style::Index);
    std::filesystem::create_directories(root / "virtualtextures");  // an index-style game has page files
    tk::IndexContainer container;
    for (const FolderEntry& e : entries) container.entries.push_back(tk::IndexEntryDescription::plain(e.type, e.name, e.data));
    const auto path = folder.base() / "models.index";
    container.write(path);
    return path;
  }
  const tk::GameFolder folder(root, tk::GameFolder::Style::Resources);
  tk::ResourcesContainer container;
  for (const FolderEntry& e : entries) {
    auto desc = tk::ResourcesEntryDescription::plain(e.type, e.name, e.data);
    desc.version = e.version;
    container.entries.push_back(std::move(desc));
  }
  const auto path = folder.base() / "models.resources";
  container.write(path);
  return path;
}

// Example: "a.md6" gives "basemodel#a.md6#0".
std::string stream_entry_name(const std::string& model_entry_name) {
  return "basemodel#" + model_entry_name + "#0";
}

}  // namespace testkit::model
