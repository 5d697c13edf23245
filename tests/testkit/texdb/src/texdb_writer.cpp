/*
 * Builds byte images of test files by appending little-endian fields to a growing vector. pad_to
 * fills zeros up to an absolute size, so each builder reaches the next offset that the header
 * documents. Nothing is validated: counts, offsets and payloads are written as given.
 */
#include "testkit/texdb/texdb_writer.hpp"

#include <algorithm>
#include <initializer_list>

namespace testkit::texdb {

namespace {

// Writes the low `bytes` bytes, least significant first: 0x1234 with 2 bytes gives 34 12.
void put_le(ByteVec& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void pad_to(ByteVec& out, std::size_t size) { out.resize(size, 0); }

void put_bytes(ByteVec& out, std::initializer_list<std::uint8_t> bytes) {
  for (const std::uint8_t byte : bytes) out.push_back(byte);
}

}  // namespace

ByteVec texdb_file(std::span<const TexdbBlob> blobs, std::optional<std::uint64_t> claimed_count) {
  ByteVec out;
  put_le(out, 0x5844424554ull, 8);  // bytes 0x00-0x17 are not read; any filler does
  pad_to(out, 0x18);
  // The claimed count only changes the header; records and data still follow the blobs actually
  // given.
  put_le(out, claimed_count.value_or(blobs.size()), 8);
  // The first blob's data follows the 32-byte header and one 16-byte record per blob. With 2 blobs
  // it starts at 64, and a 10-byte first blob puts the second at 74.
  std::uint64_t offset = 32 + 16 * blobs.size();
  for (const TexdbBlob& blob : blobs) {
    put_le(out, blob.key, 8);
    put_le(out, offset, 8);
    offset += blob.data.size();
  }
  for (const TexdbBlob& blob : blobs) out.insert(out.end(), blob.data.begin(), blob.data.end());
  return out;
}

ByteVec resources_image(const ResourcesImage& image) {
  ByteVec out;
  if (image.decal_atlas) put_le(out, 0xDECA1A7A, 4);
  // Later offsets are taken from start, so the decal-atlas prefix shifts the whole image by 4.
  const std::size_t start = out.size();
  put_bytes(out, {'B', 'I', 'M', image.version});
  put_le(out, image.texture_type, 4);
  pad_to(out, start + 24);
  const std::size_t faces = image.texture_type == 2 ? 6 : 1;
  // By default the mip count is records / faces; 12 records of a cube map give 2.
  put_le(out, image.mip_count.value_or(static_cast<std::uint32_t>(image.records.size() / faces)), 4);
  // A zero at byte 28 puts the format code at 29.
  out.push_back(0);
  put_le(out, image.format_code, 4);
  pad_to(out, start + 44);
  out.push_back(image.flags);
  // A zero at byte 45 puts the streamed count at 46 and the first record at 50.
  out.push_back(0);
  put_le(out, image.streamed, 4);
  for (const MipRecord& record : image.records) {
    // Each record is 32 bytes: 8 zero bytes, the five fields, then 4 zero bytes.
    put_le(out, 0, 8);
    put_le(out, record.width, 4);
    put_le(out, record.height, 4);
    put_le(out, record.uncompressed_size, 4);
    put_le(out, record.compression, 4);
    put_le(out, record.stored_size, 4);
    put_le(out, 0, 4);
  }
  out.insert(out.end(), image.pixels.begin(), image.pixels.end());
  return out;
}

ByteVec index_image(std::uint32_t format_code, std::uint32_t width, std::uint32_t height,
                    std::span<const std::uint8_t> pixels) {
  // The buffer starts zeroed, so every field not set below stays zero. set_be32 writes the most
  // significant byte first.
  ByteVec out(72 + pixels.size(), 0);
  const auto set_be32 = [&](std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  };
  set_be32(4, 0x094D4942);  // "BIM" version 9, reversed
  set_be32(12, width);
  set_be32(16, height);
  set_be32(32, format_code);
  // The mip record starts at 52, so its width and height sit at 60 and 64.
  set_be32(60, width);
  set_be32(64, height);
  std::copy(pixels.begin(), pixels.end(), out.begin() + 72);
  return out;
}

ByteVec counting_bytes(std::size_t count, std::uint8_t first) {
  ByteVec out(count);
  // Values wrap mod 256: first 250 with count 8 gives 250 to 255, then 0 and 1.
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

}  // namespace testkit::texdb
