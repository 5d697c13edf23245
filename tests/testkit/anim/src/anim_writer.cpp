/*
 * Builds md6anim resources by hand, plus joint conversion lists, map entity texts and compfile
 * payloads. header_and_block lays down the header and a zeroed fixed block, then build_md6anim
 * appends each section and patches its offset back into the block through Out. List offsets count
 * from list_base, constant and chunk-table offsets from block_start, chunk fields from the chunk's
 * start, and offset16 rejects any past 16 bits. md6anim_layout replays only the header step, so
 * its offsets match a built resource of the same description.
 */
#include "testkit/anim/anim_writer.hpp"

#include <bit>
#include <stdexcept>

#include "testkit/catalog/asset_headers.hpp"
#include "testkit/oodle/stream_writer.hpp"

namespace testkit::anim {

namespace {

using catalog::put_sized_string;
using catalog::put_zeros;

// Header field offsets from block_start; each table keeps every field inside the zeroed block (146
// bytes, or 128 for the old index layout).
struct Fields {
  std::size_t flags, frames, rate, chunk_count, chunk_table, crot, cscale, ctrans, skipped;
};
constexpr Fields kResourcesFields{22, 24, 26, 28, 32, 34, 36, 38, 144};
constexpr Fields kIndexFields{14, 16, 18, 20, 24, 26, 28, 30, 144};
constexpr Fields kShortFields{6, 8, 10, 12, 16, 20, 22, 24, 18};

// The patch_ methods overwrite bytes already appended, so the patched range must lie below
// bytes.size().
class Out {
 public:
  explicit Out(bool big_endian) : big_(big_endian) {}
  ByteVec bytes;

  void u8(std::uint8_t v) { bytes.push_back(v); }
  void u16(std::uint16_t v) {
    if (big_) {
      u8(static_cast<std::uint8_t>(v >> 8));
      u8(static_cast<std::uint8_t>(v));
    } else {
      u8(static_cast<std::uint8_t>(v));
      u8(static_cast<std::uint8_t>(v >> 8));
    }
  }
  void u32(std::uint32_t v) {
    if (big_) {
      u16(static_cast<std::uint16_t>(v >> 16));
      u16(static_cast<std::uint16_t>(v));
    } else {
      u16(static_cast<std::uint16_t>(v));
      u16(static_cast<std::uint16_t>(v >> 16));
    }
  }
  void vec3(const Vec3f& v) {
    for (float c : v) u32(std::bit_cast<std::uint32_t>(c));
  }
  void rotation(const PackedRotation& r) {
    for (std::uint16_t w : r) u16(w);
  }
  void patch_u16(std::size_t at, std::uint16_t v) {
    if (big_) {
      bytes[at] = static_cast<std::uint8_t>(v >> 8);
      bytes[at + 1] = static_cast<std::uint8_t>(v);
    } else {
      bytes[at] = static_cast<std::uint8_t>(v);
      bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
    }
  }
  void patch_u32(std::size_t at, std::uint32_t v) {
    patch_u16(at + (big_ ? 0 : 2), static_cast<std::uint16_t>(v >> 16));
    patch_u16(at + (big_ ? 2 : 0), static_cast<std::uint16_t>(v));
  }

 private:
  bool big_;
};

// Throws when at precedes base or lies 65536 or more past it: at 0x10040 from base 0x40 throws.
std::uint16_t offset16(std::size_t at, std::size_t base) {
  if (at < base || at - base > 0xFFFF) throw std::runtime_error("md6anim fixture offset out of u16 range");
  return static_cast<std::uint16_t>(at - base);
}

// Only string lengths and skipped_words shape the output, never byte order, which lets
// md6anim_layout run it with a little-endian Out.
void header_and_block(const AnimDescription& desc, Out& out, AnimLayoutInfo& info) {
  const bool short_block = desc.layout == AnimLayout::IndexOld;
  if (desc.layout == AnimLayout::IndexModern) {
    out.bytes.insert(out.bytes.end(), {0x32, 0x36, 0x41, 0x4D});
    put_zeros(out.bytes, 100);
  } else if (short_block) {
    out.bytes.insert(out.bytes.end(), {0x00, 0x00, 0x00, 0x07});
    put_zeros(out.bytes, 96);
  }
  put_sized_string(out.bytes, desc.skeleton);
  put_sized_string(out.bytes, desc.second);
  if (desc.layout == AnimLayout::Resources) put_zeros(out.bytes, 76);
  info.block_start = out.bytes.size();
  // The 146-byte layouts count list offsets from 144 bytes into the block; the old layout counts
  // from the block's start.
  info.list_base = info.block_start + (short_block ? 0 : 144);
  put_zeros(out.bytes, short_block ? 128 : 146);
  put_zeros(out.bytes, 2 * std::size_t{desc.skipped_words});
  info.body_block = out.bytes.size();
}

}  // namespace

AnimLayoutInfo md6anim_layout(const AnimDescription& desc) {
  Out out(false);
  AnimLayoutInfo info;
  header_and_block(desc, out, info);
  return info;
}

// k takes 0-3: bit 0 tops the first word, bit 1 the second. E.g. (1, 2, 3, 2) packs to {0x0001,
// 0x8002, 0x0003}.
PackedRotation pack_rotation(std::uint16_t a, std::uint16_t b, std::uint16_t c, unsigned k) {
  return {static_cast<std::uint16_t>((a & 0x7FFF) | ((k & 1) << 15)),
          static_cast<std::uint16_t>((b & 0x7FFF) | ((k >> 1) << 15)), static_cast<std::uint16_t>(c & 0x7FFF)};
}

ByteVec build_md6anim(const AnimDescription& desc) {
  const Fields& f = desc.layout == AnimLayout::Resources     ? kResourcesFields
                    : desc.layout == AnimLayout::IndexModern ? kIndexFields
                                                             : kShortFields;
  Out out(desc.layout != AnimLayout::Resources);
  AnimLayoutInfo info;
  header_and_block(desc, out, info);
  const std::size_t b = info.block_start;
  out.patch_u16(b + f.flags, desc.flags);
  out.patch_u16(b + f.frames, desc.frame_count);
  out.patch_u16(b + f.rate, desc.frame_rate);
  out.patch_u16(b + f.chunk_count, static_cast<std::uint16_t>(desc.chunks.size()));
  out.patch_u16(b + f.skipped, desc.skipped_words);
  // The 16-byte body block: words 0, 1, 2, 4, 5 and 6 receive the six list offsets below, words 3
  // and 7 stay zero.
  put_zeros(out.bytes, 16);

  constexpr std::array<std::size_t, 6> kListSlots = {0, 1, 2, 4, 5, 6};
  for (std::size_t i = 0; i < 6; ++i) {
    out.patch_u16(info.body_block + 2 * kListSlots[i], offset16(out.bytes.size(), info.list_base));
    std::uint32_t count = 0;
    for (const auto& run : desc.runs[i]) count += run.first;
    // Low seven bits first, top bit set while more follow: 300 gives AC 02, and 0 still writes one
    // 00 byte.
    if (desc.variable_length_counts) {
      do {
        out.u8(static_cast<std::uint8_t>((count & 0x7F) | (count > 0x7F ? 0x80 : 0)));
        count >>= 7;
      } while (count != 0);
    } else {
      out.u8(static_cast<std::uint8_t>(count));
    }
    for (const auto& run : desc.runs[i]) {
      out.u8(run.first);
      out.u8(run.second);
    }
  }

  // Unlike list offsets these count from block_start; an empty vector leaves its offset equal to
  // the next one.
  out.patch_u16(b + f.crot, offset16(out.bytes.size(), b));
  for (const auto& r : desc.constant_rotations) out.rotation(r);
  out.patch_u16(b + f.cscale, offset16(out.bytes.size(), b));
  for (const auto& v : desc.constant_scales) out.vec3(v);
  out.patch_u16(b + f.ctrans, offset16(out.bytes.size(), b));
  for (const auto& v : desc.constant_translations) out.vec3(v);

  out.patch_u16(b + f.chunk_table, offset16(out.bytes.size(), b));
  const std::size_t table = out.bytes.size();
  for (std::size_t i = 0; i < desc.chunks.size(); ++i) out.u32(0);
  for (std::size_t c = 0; c < desc.chunks.size(); ++c) {
    const AnimChunk& chunk = desc.chunks[c];
    while ((out.bytes.size() - b) % 16 != 0) out.u8(0xEE);
    const std::size_t p = out.bytes.size();
    out.patch_u32(table + 4 * c, static_cast<std::uint32_t>((p - b) / 16));
    // 38-byte chunk header: first-value offsets at 0, 2, 4, masked-value offsets at 8, 10, 12,
    // mask offsets at 16, 18, 20, first frame at 34, frame count at 36; other bytes stay zero.
    put_zeros(out.bytes, 38);
    out.patch_u16(p + 34, chunk.first_frame);
    out.patch_u16(p + 36, chunk.frame_count);
    for (std::size_t prop = 0; prop < 3; ++prop) {
      // Masks follow the header property by property, copied as given; matching their lengths to
      // frame_count is the caller's task.
      out.patch_u16(p + 16 + 2 * prop, offset16(out.bytes.size(), p));
      for (const auto& mask : chunk.masks[prop]) out.bytes.insert(out.bytes.end(), mask.begin(), mask.end());
    }
    out.patch_u16(p + 0, offset16(out.bytes.size(), p));
    for (const auto& r : chunk.first_rotations) out.rotation(r);
    out.patch_u16(p + 2, offset16(out.bytes.size(), p));
    for (const auto& v : chunk.first_scales) out.vec3(v);
    out.patch_u16(p + 4, offset16(out.bytes.size(), p));
    for (const auto& v : chunk.first_translations) out.vec3(v);
    out.patch_u16(p + 8, offset16(out.bytes.size(), p));
    for (const auto& r : chunk.masked_rotations) out.rotation(r);
    out.patch_u16(p + 10, offset16(out.bytes.size(), p));
    for (const auto& v : chunk.masked_scales) out.vec3(v);
    out.patch_u16(p + 12, offset16(out.bytes.size(), p));
    for (const auto& v : chunk.masked_translations) out.vec3(v);
  }
  return std::move(out.bytes);
}

// The count is big-endian while each name's length, from put_sized_string, is little-endian.
ByteVec joint_conversion_list(const std::vector<std::string>& names) {
  ByteVec out;
  put_zeros(out, 10);
  catalog::put_u32be(out, static_cast<std::uint32_t>(names.size()));
  for (const auto& name : names) put_sized_string(out, name);
  return out;
}

// render_extra gets its own line after the model inside renderModelInfo, edit_extra follows that
// block's closing brace; empty extras leave whitespace-only lines.
std::string map_entity(std::string_view class_name, std::string_view model, std::string_view edit_extra,
                       std::string_view render_extra) {
  std::string text = "entity {\n  entityDef e {\n    class = \"";
  text += class_name;
  text += "\";\n    edit = {\n      renderModelInfo = {\n        model = \"";
  text += model;
  text += "\";\n        ";
  text += render_extra;
  text += "\n      }\n      ";
  text += edit_extra;
  text += "\n    }\n  }\n}\n";
  return text;
}

ByteVec compfile_payload(std::string_view text) {
  const ByteVec raw = catalog::bytes_of(text);
  const auto stream = oodle::stored_stream(raw);
  ByteVec out;
  // Raw size then stream size, each a little-endian u64 written byte by byte.
  for (std::uint64_t v : {std::uint64_t{raw.size()}, std::uint64_t{stream.size()}}) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

}  // namespace testkit::anim
