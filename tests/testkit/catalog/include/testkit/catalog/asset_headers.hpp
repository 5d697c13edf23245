#pragma once
// The leading bytes of game resources, as the mount-time probes read them:
// image headers, model headers, skeletons, animation headers and sound
// headers, in both container styles.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/catalog/data_file.hpp"

namespace testkit::catalog {

// Little- and big-endian appenders for building resources by hand.
void put_u16le(ByteVec& out, std::uint16_t v);
void put_u32le(ByteVec& out, std::uint32_t v);
void put_u16be(ByteVec& out, std::uint16_t v);
void put_u32be(ByteVec& out, std::uint32_t v);
void put_f32(ByteVec& out, float v, bool big_endian);
void put_zeros(ByteVec& out, std::size_t count);
void put_sized_string(ByteVec& out, std::string_view text);  // u32 LE length + bytes

// Resources style: ["decal prefix" 4 bytes] "BIM" + version byte, 46 bytes,
// then a 32-byte mip record with width at +8 and height at +12.
ByteVec resources_image_header(std::uint8_t version, std::uint32_t width, std::uint32_t height,
                               bool decal_atlas = false);
// Index style: 52 bytes, 09 4D 49 42 at 4, width and height (BE) at 12 and 16.
ByteVec index_image_header(std::uint32_t width, std::uint32_t height);

// Resources-style skinned model header. Version 35 starts with `flag` (and 4
// more bytes when it is not 0); `strings` empty sized strings precede the mesh count.
ByteVec resources_skinned_model_header(std::uint32_t version, std::uint8_t flag, std::string_view skeleton,
                                       std::uint16_t bones, std::uint32_t strings, std::uint32_t meshes);
// Resources-style static model header; version 62 has the variant word X.
ByteVec resources_static_model_header(std::uint32_t version, std::uint32_t variant, std::uint32_t ranges,
                                      std::uint32_t meshes);
// Index-style skinned model header naming its skeleton; `bones` must match it.
ByteVec index_skinned_model_header(std::string_view skeleton, std::uint16_t bones, std::uint32_t meshes);
ByteVec index_static_model_header(std::uint32_t meshes);

// An md6skl skeleton of `joints` bones, a chain (bone k's parent is k - 1),
// named "bone<k>". Index style: magic version 11 or 13.
ByteVec resources_skeleton(std::uint16_t joints);
ByteVec index_skeleton(std::uint16_t joints, int version = 11);

// md6anim headers. Resources style: the two texts, 76 bytes, the 146-byte
// block. Index style: "26AM" with the 146-byte block, or the older layout
// with the 128-byte block when `modern` is false.
ByteVec resources_animation_header(std::string_view skeleton, std::string_view second, std::uint16_t frames,
                                   std::uint16_t rate);
ByteVec index_animation_header(bool modern, std::string_view skeleton, std::string_view second, std::uint16_t frames,
                               std::uint16_t rate);

// A sound resource header: n records of 24 bytes, then the 42-byte format
// record with the size (BE) at +16, channels (LE) at +22, rate (LE) at +24.
ByteVec sound_header(std::uint32_t records, std::uint32_t size, std::uint16_t channels, std::uint32_t sample_rate);

// A DCT image file header of 163 bytes with height and width (BE) at 159 and 161.
ByteVec dct_header(std::uint16_t width, std::uint16_t height);

}  // namespace testkit::catalog
