#pragma once
// Writers of texture databases and image resources for tests and fixtures.
//
// Texture database: a 32-byte header with the record count (u64) at 0x18,
// then 16-byte records of key (u64) and data offset (u64), all little-endian.
//
// Resources-style image ("BIM" + version byte): texture type (u32) at 4, mip
// count M (u32) at 24, format code (u32) at 29, flags (byte) at 44, streamed
// mip count T (u32) at 46, then 32-byte mip records from 50 (M of them, 6 x M
// for a cube map) and the pixel data of the kept mips. A decal-atlas
// resource has 4 more bytes in front.
//
// Index-style image: "BIM" version 9 in reversed byte order at 4, width and
// height (BE) at 12 and 16, the format code (BE) at 32, a 20-byte mip record
// at 52 (width and height BE at +8 and +12), pixel data from 72.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace testkit::texdb {

using ByteVec = std::vector<std::uint8_t>;

// ---- texture databases

struct TexdbBlob {
  std::uint64_t key = 0;
  ByteVec data;
};

// Key of mip n of an image, counted from the smallest mip: hash x 16 + n.
constexpr std::uint64_t texdb_key(std::uint64_t resource_hash, std::uint32_t n) { return resource_hash * 16 + n; }

// A texture database holding `blobs` in order: header, records, then each
// blob's data at the offset its record gives. `claimed_count` replaces the
// record count written in the header (to claim records the file lacks).
ByteVec texdb_file(std::span<const TexdbBlob> blobs, std::optional<std::uint64_t> claimed_count = {});

// ---- image resources

// Mip compression codes: 0 raw, 1 or 3 Oodle; in a texture database 2 or 4
// mean a WBP payload stored raw.
struct MipRecord {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint32_t compression = 0;
  std::uint32_t stored_size = 0;
};

// A raw mip record: both sizes `size`.
constexpr MipRecord raw_mip(std::uint32_t width, std::uint32_t height, std::uint32_t size) {
  return {width, height, size, 0, size};
}

struct ResourcesImage {
  std::uint8_t version = 13;      // 13, 14 or 16
  std::uint32_t texture_type = 0;  // 2: cube map, six records per mip
  std::uint32_t format_code = 3;
  std::uint8_t flags = 0;          // bit 0: leading mips streamed from texture databases
  std::uint32_t streamed = 0;      // T
  std::optional<std::uint32_t> mip_count;  // M; by default records / faces
  std::vector<MipRecord> records;  // written one after another from 50
  ByteVec pixels;                  // after the records
  bool decal_atlas = false;        // 4 leading bytes
};

ByteVec resources_image(const ResourcesImage& image);

// Index-style image: one mip record, then `pixels` (a whole mip chain or any bytes).
ByteVec index_image(std::uint32_t format_code, std::uint32_t width, std::uint32_t height,
                    std::span<const std::uint8_t> pixels);

// `count` bytes 0, 1, 2, ... (mod 256) starting at `first`: pixels that show
// where a copy began.
ByteVec counting_bytes(std::size_t count, std::uint8_t first = 0);

}  // namespace testkit::texdb
