/*
 * Decodes a WBP image payload, a run of chunks each with a 24-byte header followed by its stored
 * data, into an interleaved 8-bit plane of one or two channels. decode_wbp charges the plane
 * against the decode budget, allocates it and hands it to decode_wbp_into, which also serves
 * callers that bring their own plane. That function fills the plane with 0xFF, then for each chunk
 * parses the header and copies or decompresses the data into one reused buffer. For format codes
 * of 24 and up, decode_chunk then runs inverse_wavelet_97 at two levels per channel and copies the
 * result into the chunk's rectangle.
 */
#include "kestrune/wbp.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "kestrune/decode_budget.hpp"
#include "asset_failures.hpp"
#include "native/wavelet.hpp"
#include "oodle_bridge.hpp"
#include "ravlin/utils/allocation.hpp"

namespace kestrune {
namespace {

constexpr std::size_t kChunkHeaderSize = 24;

std::size_t wbp_channels(std::uint32_t format_code) { return format_code == kWbpSingleChannelCode ? 1 : 2; }

struct WaveletChunkHeader {
  std::uint32_t stored_size;
  std::uint32_t raw_size;  // 24 bits
  std::uint32_t x, y, w, h;
  native::WaveletRanges coarse;
  native::WaveletRanges fine;
};

std::uint32_t u16_at(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] | (p[1] << 8)); }

// The layout is little-endian: bytes 0-3 hold the stored size, 4-6 the raw size, 8-15 x, y, w and
// h, and 18-20 and 21-23 the coarse and fine ranges. Bytes 7, 16 and 17 are not read, and the
// caller ensures 24 bytes remain.
WaveletChunkHeader parse_header(const std::uint8_t* p) {
  WaveletChunkHeader header{};
  header.stored_size = u16_at(p) | (u16_at(p + 2) << 16);
  header.raw_size = static_cast<std::uint32_t>(p[4] | (p[5] << 8) | (p[6] << 16));
  header.x = u16_at(p + 8);
  header.y = u16_at(p + 10);
  header.w = u16_at(p + 12);
  header.h = u16_at(p + 14);
  for (int k = 0; k < 3; ++k) {
    header.coarse[k] = static_cast<float>(p[18 + k]);
    header.fine[k] = static_cast<float>(p[21 + k]);
  }
  return header;
}

using detail::invalid_data;

// Decodes the chunk's coefficient data (`raw`) into the plane, channel by
// channel. Everything the two levels touch is checked first.
AssetResult<void> decode_chunk(const WaveletChunkHeader& chunk, std::span<std::uint8_t> raw, std::span<std::uint8_t> plane,
                               std::uint32_t width, std::uint32_t height, std::size_t channels) {
  // A chunk without area changes no pixel.
  if (chunk.w == 0 || chunk.h == 0) return {};
  // Width and height must be multiples of 4; for w = 64 and h = 32 the coarse level is 36 x 20.
  if (chunk.w % 4 != 0 || chunk.h % 4 != 0) return ravlin::Err{invalid_data()};
  // The sums are taken in 64 bits so that an x + w near 2^32 cannot wrap past the check.
  if (std::uint64_t{chunk.x} + chunk.w > width || std::uint64_t{chunk.y} + chunk.h > height) {
    return ravlin::Err{invalid_data()};
  }
  // Coarse level: four bands of S1 x R1; fine level: bands 1-3 of S2 x R2.
  // Its band 0 is the coarse output, placed to end where band 1 begins.
  const std::uint32_t coarse_w = chunk.w / 2 + 4;
  const std::uint32_t coarse_h = chunk.h / 2 + 4;
  const std::size_t coarse_bands = 4 * native::wavelet_band_size(coarse_w, coarse_h);
  const std::size_t fine_band = native::wavelet_band_size(chunk.w, chunk.h);  // = coarse_w x coarse_h
  const std::size_t needed = coarse_bands + 3 * fine_band;
  // With two channels the raw data splits into two halves, and each half must hold a channel's
  // needed bytes.
  const std::size_t per_channel = channels == 1 ? raw.size() : raw.size() / 2;
  if (needed > per_channel) return ravlin::Err{invalid_data()};
  // coarse_out + 4 * fine_band equals needed, so the coarse output and the fine level's bands 1-3
  // form one run of four fine bands ending at needed.
  const std::size_t coarse_out = coarse_bands - fine_band;

  for (std::size_t ch = 0; ch < channels; ++ch) {
    const std::size_t data = ch == 0 ? 0 : raw.size() / 2;
    std::span<std::uint8_t> channel = raw.subspan(data, needed);
    // The coarse level must run first, since the fine level reads its output; a failure of either
    // is reported as out of memory.
    if (!native::inverse_wavelet_97(channel, coarse_out, 0, coarse_w, coarse_h, chunk.coarse) ||
        !native::inverse_wavelet_97(channel, 0, coarse_out, chunk.w, chunk.h, chunk.fine)) {
      return ravlin::Err{AssetError(IoError::out_of_memory())};
    }
    for (std::uint32_t row = 0; row < chunk.h; ++row) {
      // Decoded pixels sit at the start of the channel buffer, chunk.w per row, and go into the
      // plane interleaved. For example, with width 100, two channels, x = 8 and y = 4, row 0 of
      // channel 1 starts at (4 * 100 + 8) * 2 + 1 = 817.
      const std::uint8_t* from = channel.data() + static_cast<std::size_t>(row) * chunk.w;
      std::uint8_t* to = plane.data() + ((static_cast<std::size_t>(chunk.y) + row) * width + chunk.x) * channels + ch;
      for (std::uint32_t col = 0; col < chunk.w; ++col) to[col * channels] = from[col];
    }
  }
  return {};
}

}  // namespace

AssetResult<std::vector<std::uint8_t>> decode_wbp(std::span<const std::uint8_t> payload, std::uint32_t width,
                                                  std::uint32_t height, std::uint32_t format_code) {
  if (width > kWbpMaxSide || height > kWbpMaxSide) return ravlin::Err{AssetError(IoError::out_of_memory())};
  const std::uint64_t plane_size = std::uint64_t{width} * height * wbp_channels(format_code);
  // The budget is charged before the allocation, so a refused charge allocates nothing.
  RAVLIN_TRY(charge_decoded(plane_size));
  std::vector<std::uint8_t> plane;
  if (!ravlin::utils::try_allocate([&] { plane.resize(static_cast<std::size_t>(plane_size)); })) {
    return ravlin::Err{AssetError(IoError::out_of_memory())};
  }
  RAVLIN_TRY(decode_wbp_into(payload, plane, width, height, format_code));
  return plane;
}

AssetResult<void> decode_wbp_into(std::span<const std::uint8_t> payload, std::span<std::uint8_t> plane,
                                  std::uint32_t width, std::uint32_t height, std::uint32_t format_code) {
  const std::size_t channels = wbp_channels(format_code);
  // The plane must match width x height x channels exactly, since decode_chunk indexes it from
  // those figures alone.
  if (width > kWbpMaxSide || height > kWbpMaxSide || plane.size() != std::size_t{width} * height * channels) {
    return ravlin::Err{AssetError(IoError::out_of_memory())};
  }
  // Pixels that no chunk covers stay 0xFF; where chunks overlap, the later one wins.
  std::fill(plane.begin(), plane.end(), std::uint8_t{0xFF});
  std::vector<std::uint8_t> raw;
  std::uint64_t raw_charged = 0;  // the chunk buffer is reused: charged as it grows

  std::size_t offset = 0;
  while (offset < payload.size()) {
    const std::size_t left = payload.size() - offset;
    // An empty payload succeeds with an all-0xFF plane, while a partial header fails as end of
    // file.
    if (left < kChunkHeaderSize) return ravlin::Err{AssetError(IoError::unexpected_eof())};
    const WaveletChunkHeader chunk = parse_header(payload.data() + offset);
    const std::size_t data_left = left - kChunkHeaderSize;
    if (chunk.stored_size > data_left) return ravlin::Err{AssetError(IoError::unexpected_eof())};
    const std::span<const std::uint8_t> stored = payload.subspan(offset + kChunkHeaderSize, chunk.stored_size);

    // The raw size is at most 2^24 - 1 bytes, and no more than the stored
    // bytes can produce.
    if (chunk.stored_size != chunk.raw_size && chunk.raw_size > oodle_decoded_bound(chunk.stored_size)) {
      return ravlin::Err{AssetError::decompression_failed(0)};
    }
    // Charged by high-water mark: raw sizes of 1000, 600 and 1500 charge 1000, nothing, then 500.
    if (chunk.raw_size > raw_charged) {
      RAVLIN_TRY(charge_decoded(chunk.raw_size - raw_charged));
      raw_charged = chunk.raw_size;
    }
    if (!ravlin::utils::try_allocate([&] { raw.assign(chunk.raw_size, 0); })) {
      return ravlin::Err{AssetError(IoError::out_of_memory())};
    }
    // Equal sizes mean the data is stored as is; memcpy is skipped for zero bytes, where the
    // buffers' pointers may be null.
    if (chunk.stored_size == chunk.raw_size) {
      if (!stored.empty()) std::memcpy(raw.data(), stored.data(), stored.size());
    } else if (oodle_decompress(stored, raw) < 1) {
      return ravlin::Err{AssetError::decompression_failed(0)};
    }

    // Chunks with lower format codes are still read and decompressed but leave the plane
    // unchanged.
    if (format_code >= 24) {
      auto decoded = decode_chunk(chunk, raw, plane, width, height, channels);
      if (!decoded) return ravlin::Err{std::move(decoded).error()};
    }
    offset += kChunkHeaderSize + chunk.stored_size;
  }
  return {};
}

}  // namespace kestrune
