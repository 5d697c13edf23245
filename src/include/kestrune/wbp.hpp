#pragma once
// WBP images: one- or two-channel 8-bit mip levels stored as rectangular
// chunks, each a two-level CDF 9/7 wavelet pyramid of quantised bands, raw
// or Oodle-compressed.

#include <cstdint>
#include <span>
#include <vector>

#include "kestrune/asset_error.hpp"

namespace kestrune {

// Largest width or height of a decoded plane (the largest texture the games'
// graphics interfaces allow).
inline constexpr std::uint32_t kWbpMaxSide = 16384;

// The format code of single-channel planes; every other code gives two channels.
inline constexpr std::uint32_t kWbpSingleChannelCode = 24;

// Decodes a WBP payload into a width x height plane of c bytes per pixel (c
// = 1 for format code 24, else 2; channels interleaved), charged to the
// thread's decode budget (decode_budget.hpp) before it is allocated, as
// the chunks' coefficient buffers are. Pixels outside every
// chunk stay 0xFF; with a format code below 24 chunks are read but not
// decoded. Fails with an I/O error for a truncated payload ("failed to fill
// whole buffer"), a plane that cannot be allocated or is larger than
// kWbpMaxSide on a side (out of memory) and a chunk whose size is not a
// multiple of 4, whose bands do not fit its data or whose rectangle leaves
// the image (invalid data); with a decompression failure for a chunk that
// does not decode.
AssetResult<std::vector<std::uint8_t>> decode_wbp(std::span<const std::uint8_t> payload, std::uint32_t width,
                                                  std::uint32_t height, std::uint32_t format_code);

// The same into `plane`, which must hold exactly width x height x c bytes
// (else out of memory, as for a plane too large): an image's frame, so that
// no second plane is made.
AssetResult<void> decode_wbp_into(std::span<const std::uint8_t> payload, std::span<std::uint8_t> plane,
                                  std::uint32_t width, std::uint32_t height, std::uint32_t format_code);

}  // namespace kestrune
