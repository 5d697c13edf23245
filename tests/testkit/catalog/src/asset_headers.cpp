/*
 * Builds asset headers for tests in two layouts: a little-endian "resources" form and an "index"
 * form that stores most numbers big-endian. The put_* helpers append integers, floats, zero runs
 * and length-prefixed strings to a ByteVec. The patch_* helpers overwrite bytes that already
 * exist, so a builder can first lay down a zero block and then set fields at fixed offsets inside
 * it. The two skeleton builders share put_skeleton_arrays and only write the array offsets back
 * into their header after the arrays have been appended, so each patch must come after the append
 * it measures.
 */
#include "testkit/catalog/asset_headers.hpp"

#include <bit>
#include <cstring>

namespace testkit::catalog {

// Low byte first; the uint8_t cast keeps only the low 8 bits of each shift.
void put_u16le(ByteVec& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Shifts 0, 8, 16, 24, so 0x11223344 is written as 44 33 22 11.
void put_u32le(ByteVec& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u16be(ByteVec& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
// Same bytes in the opposite order: 0x11223344 is written as 11 22 33 44.
void put_u32be(ByteVec& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// bit_cast copies the float's bits without converting the value, so 1.0f is written as the pattern
// 0x3F800000 in the chosen byte order.
void put_f32(ByteVec& out, float v, bool big_endian) {
  const auto bits = std::bit_cast<std::uint32_t>(v);
  big_endian ? put_u32be(out, bits) : put_u32le(out, bits);
}
void put_zeros(ByteVec& out, std::size_t count) { out.insert(out.end(), count, 0); }
// A little-endian u32 length, then the characters with no terminator; "joint" takes 4 + 5 = 9
// bytes.
void put_sized_string(ByteVec& out, std::string_view text) {
  put_u32le(out, static_cast<std::uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// Fixed layout of 86 bytes, or 90 with the decal prefix; width lands at offset 58 (4 + 4 + 42 +
// 8), or 62 with the prefix, and height 4 bytes later.
ByteVec resources_image_header(std::uint8_t version, std::uint32_t width, std::uint32_t height, bool decal_atlas) {
  ByteVec out;
  if (decal_atlas) put_u32le(out, 0xDECA1);
  out.insert(out.end(), {'B', 'I', 'M', version});
  put_u32le(out, 1);  // texture type; 3 is refused
  put_zeros(out, 42);
  put_zeros(out, 8);  // mip record
  put_u32le(out, width);
  put_u32le(out, height);
  put_zeros(out, 16);
  return out;
}

// 52 bytes in all, with width and height big-endian at offsets 12 and 16.
ByteVec index_image_header(std::uint32_t width, std::uint32_t height) {
  ByteVec out;
  put_zeros(out, 4);
  out.insert(out.end(), {0x09, 0x4D, 0x49, 0x42});
  put_zeros(out, 4);
  put_u32be(out, width);
  put_u32be(out, height);
  put_zeros(out, 32);
  return out;
}

// Only version 35 begins with the flag byte, plus 4 zero bytes when the flag is nonzero. The gap
// after the bone count grows by 2 bytes per bone; for 3 bones it is 30 zero bytes. Then come
// `strings` copies of "joint", 8 zero bytes and the mesh count last.
ByteVec resources_skinned_model_header(std::uint32_t version, std::uint8_t flag, std::string_view skeleton,
                                       std::uint16_t bones, std::uint32_t strings, std::uint32_t meshes) {
  ByteVec out;
  if (version == 35) {
    out.push_back(flag);
    if (flag != 0) put_zeros(out, 4);
  }
  put_sized_string(out, skeleton);
  put_zeros(out, 25);
  put_u16le(out, bones);
  // Widening to size_t before the multiply keeps the arithmetic in size_t.
  put_zeros(out, 2 * std::size_t{bones} + 24);
  put_u32le(out, strings);
  for (std::uint32_t i = 0; i < strings; ++i) put_sized_string(out, "joint");
  put_zeros(out, 8);
  put_u32le(out, meshes);
  return out;
}

// Version 62 opens with 41 bytes (a zero byte, the variant, 36 zeros), and any other version opens
// with 12 zero bytes. Each range then takes 21 bytes: the 9-byte string "range" plus 12 zeros.
ByteVec resources_static_model_header(std::uint32_t version, std::uint32_t variant, std::uint32_t ranges,
                                      std::uint32_t meshes) {
  ByteVec out;
  if (version == 62) {
    out.push_back(0);
    put_u32le(out, variant);
    put_zeros(out, 36);
  } else {
    put_zeros(out, 12);
  }
  put_u32le(out, ranges);
  for (std::uint32_t i = 0; i < ranges; ++i) {
    put_sized_string(out, "range");
    put_zeros(out, 12);
  }
  put_zeros(out, 4);
  put_u32le(out, meshes);
  return out;
}

// The zero gap holds the bone count rounded up to a multiple of 8: 3 or 8 bones give 29 + 8 + 24 =
// 61 bytes, and 9 bones give 69. The mesh count follows, big-endian.
ByteVec index_skinned_model_header(std::string_view skeleton, std::uint16_t bones, std::uint32_t meshes) {
  ByteVec out;
  put_zeros(out, 12);
  put_sized_string(out, skeleton);
  put_zeros(out, 29 + static_cast<std::uint16_t>((bones + 7) & 0xFFF8) + 24);
  put_u32be(out, meshes);
  return out;
}

// 12 bytes in all: 8 zeros, then the big-endian mesh count.
ByteVec index_static_model_header(std::uint32_t meshes) {
  ByteVec out;
  put_zeros(out, 8);
  put_u32be(out, meshes);
  return out;
}

namespace {

// The arrays and names of a chain skeleton, from the rotation start.
void put_skeleton_arrays(ByteVec& out, std::uint16_t joints, bool big_endian, std::size_t& parents_at,
                         std::size_t base) {
  // Rounds the joint count up to a multiple of 8, so 5 joints store 8 entries per array and the
  // extra entries are padding.
  const std::size_t stored = static_cast<std::uint16_t>((joints + 7) & 0xFFF8);
  // One (0,0,0,1) quaternion per stored entry, 16 bytes each.
  for (std::size_t i = 0; i < stored; ++i) {
    for (float v : {0.0f, 0.0f, 0.0f, 1.0f}) put_f32(out, v, big_endian);
  }
  // Then a triple of 1s per stored entry, followed by a triple (0,0,1) per stored entry, 12 bytes
  // each.
  for (std::size_t i = 0; i < stored; ++i) {
    for (float v : {1.0f, 1.0f, 1.0f}) put_f32(out, v, big_endian);
  }
  for (std::size_t i = 0; i < stored; ++i) {
    for (float v : {0.0f, 0.0f, 1.0f}) put_f32(out, v, big_endian);
  }
  // Stored relative to `base` so that each caller can write it as its own header offset.
  parents_at = out.size() - base;
  for (std::size_t i = 0; i < stored; ++i) {
    // Joint i gets parent i - 1, which forms a chain; joint 0 gets -1, stored as 0xFFFF.
    const auto parent = static_cast<std::uint16_t>(static_cast<std::int16_t>(i) - 1);
    big_endian ? put_u16be(out, parent) : put_u16le(out, parent);
  }
}

// One name per real joint ("bone0", "bone1", ...), not per padded entry.
void put_bone_names(ByteVec& out, std::uint16_t joints) {
  for (std::uint16_t k = 0; k < joints; ++k) put_sized_string(out, "bone" + std::to_string(k));
}

// Encodes into a temporary vector and copies it over existing bytes; the caller must ensure that
// at + 2 <= out.size(). patch_u32 below works the same way with 4 bytes.
void patch_u16(ByteVec& out, std::size_t at, std::uint16_t v, bool big_endian) {
  ByteVec bytes;
  big_endian ? put_u16be(bytes, v) : put_u16le(bytes, v);
  std::memcpy(out.data() + at, bytes.data(), 2);
}

void patch_u32(ByteVec& out, std::size_t at, std::uint32_t v, bool big_endian) {
  ByteVec bytes;
  big_endian ? put_u32be(bytes, v) : put_u32le(bytes, v);
  std::memcpy(out.data() + at, bytes.data(), 4);
}

}  // namespace

// Uses a 48-byte header with the joint count at 16. Worked through for 5 joints: rotations start
// at 48, and 128 + 96 + 96 bytes later the parents start at 368. Offsets 30 and 32 receive 44 and
// 364, and the field at 4 receives 384 - 4 = 380.
ByteVec resources_skeleton(std::uint16_t joints) {
  ByteVec out(48, 0);
  patch_u16(out, 16, joints, false);
  const std::size_t rotations = out.size();
  std::size_t parents = 0;
  put_skeleton_arrays(out, joints, false, parents, 0);
  patch_u16(out, 30, static_cast<std::uint16_t>(rotations - 4), false);
  patch_u16(out, 32, static_cast<std::uint16_t>(parents - 4), false);
  // Written before the names are appended, so the names fall outside the counted length.
  patch_u32(out, 4, static_cast<std::uint32_t>(out.size() - 4), false);
  put_bone_names(out, joints);
  return out;
}

// The length field sits at 276 for version 13 and at 20 otherwise. The joint block starts after 8
// further zero bytes, at 288 or 32, and offsets inside it are relative to `base` and big-endian.
ByteVec index_skeleton(std::uint16_t joints, int version) {
  const std::size_t length_at = version == 13 ? 276 : 20;
  ByteVec out(length_at + 4, 0);
  const std::uint8_t magic[4] = {static_cast<std::uint8_t>(version == 13 ? 0x0D : 0x0B), 0x36, 0x53, 0x4D};
  std::memcpy(out.data(), magic, 4);
  patch_u32(out, length_at, 8, false);  // block length L
  put_zeros(out, 8);
  const std::size_t base = out.size();
  put_zeros(out, 16);  // joint block
  patch_u16(out, base + 2, joints, true);
  const std::size_t rotations = out.size() - base;
  std::size_t parents = 0;
  put_skeleton_arrays(out, joints, true, parents, base);
  patch_u16(out, base + 8, static_cast<std::uint16_t>(rotations), true);
  patch_u16(out, base + 14, static_cast<std::uint16_t>(parents), true);
  // For 5 joints the block is 16 + 320 + 16 = 352 bytes, with rotations at 16 and parents at 336;
  // this length goes big-endian at absolute offset 12.
  patch_u32(out, 12, static_cast<std::uint32_t>(out.size() - base), true);
  put_sized_string(out, "skipped");
  put_bone_names(out, joints);
  return out;
}

// Two sized strings, 76 zeros, then a 146-byte block with frames at +24 and rate at +26,
// little-endian; with empty strings the block starts at 84.
ByteVec resources_animation_header(std::string_view skeleton, std::string_view second, std::uint16_t frames,
                                   std::uint16_t rate) {
  ByteVec out;
  put_sized_string(out, skeleton);
  put_sized_string(out, second);
  put_zeros(out, 76);
  const std::size_t block = out.size();
  put_zeros(out, 146);
  patch_u16(out, block + 24, frames, false);
  patch_u16(out, block + 26, rate, false);
  return out;
}

// The prefix is 104 bytes in modern form and 100 otherwise. The block is 146 or 128 bytes, with
// frames and rate big-endian at +16/+18 or +8/+10.
ByteVec index_animation_header(bool modern, std::string_view skeleton, std::string_view second, std::uint16_t frames,
                               std::uint16_t rate) {
  ByteVec out;
  if (modern) {
    out.insert(out.end(), {0x32, 0x36, 0x41, 0x4D});
    put_zeros(out, 100);
  } else {
    put_u32be(out, 0x1A2B3C4D);
    put_zeros(out, 96);
  }
  put_sized_string(out, skeleton);
  put_sized_string(out, second);
  const std::size_t block = out.size();
  put_zeros(out, modern ? 146 : 128);
  patch_u16(out, block + (modern ? 16 : 8), frames, true);
  patch_u16(out, block + (modern ? 18 : 10), rate, true);
  return out;
}

// The 42-byte format block starts after the record array (at 56 for two records). Byte order is
// mixed inside it: the size is big-endian at +16, while channels and sample rate are little-endian
// at +22 and +24.
ByteVec sound_header(std::uint32_t records, std::uint32_t size, std::uint16_t channels, std::uint32_t sample_rate) {
  ByteVec out;
  put_zeros(out, 4);
  put_u32be(out, records);
  put_zeros(out, 24 * std::size_t{records});
  const std::size_t format = out.size();
  put_zeros(out, 42);
  patch_u32(out, format + 16, size, true);
  patch_u16(out, format + 22, channels, false);
  patch_u32(out, format + 24, sample_rate, false);
  return out;
}

// Only 163 bytes, ending with the size fields: height at 159 and width at 161, big-endian.
ByteVec dct_header(std::uint16_t width, std::uint16_t height) {
  ByteVec out(163, 0);
  patch_u16(out, 159, height, true);
  patch_u16(out, 161, width, true);
  return out;
}

}  // namespace testkit::catalog
