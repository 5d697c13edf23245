/*
 * Builds WBP chunk bytes for tests, plus a double-precision reference decode. make_bands fills
 * each band from a callback, and raw_data joins a chunk's bands into one buffer. chunk_bytes codes
 * that buffer as chosen and puts it behind the 24-byte header, and payload concatenates chunks.
 * reference_level undoes one wavelet level with a vertical and then a horizontal pass.
 * reference_chunk runs the coarse level first and feeds its output in as the fine level's band 0.
 */
#include "testkit/wbp/wbp_writer.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "testkit/oodle/stream_writer.hpp"

namespace testkit::wbp {

Bands make_bands(std::uint32_t w, std::uint32_t h,
                 const std::function<std::uint8_t(int, int, std::uint32_t, std::uint32_t)>& value) {
  Bands bands;
  // Example: w = 64, h = 32 gives coarse bands of 22 x 14 = 308 bytes and fine bands of 36 x 20 =
  // 720 bytes, so 3392 bytes per channel.
  const std::uint32_t s1 = w / 4 + 6, r1 = h / 4 + 6, s2 = w / 2 + 4, r2 = h / 2 + 4;
  auto fill = [&](int level, int band, std::uint32_t s, std::uint32_t r) {
    Bytes out(static_cast<std::size_t>(s) * r);
    for (std::uint32_t row = 0; row < r; ++row)
      for (std::uint32_t col = 0; col < s; ++col) out[row * s + col] = value(level, band, col, row);
    return out;
  };
  for (int b = 0; b < 4; ++b) bands.coarse[b] = fill(0, b, s1, r1);
  // The callback sees fine band numbers 1 to 3, stored at fine[0..2]; fine band 0 comes from the
  // coarse level's output.
  for (int b = 1; b < 4; ++b) bands.fine[b - 1] = fill(1, b, s2, r2);
  return bands;
}

Bands constant_bands(std::uint32_t w, std::uint32_t h, std::uint8_t low, std::uint8_t detail) {
  return make_bands(w, h, [=](int level, int band, std::uint32_t, std::uint32_t) {
    return level == 0 && band == 0 ? low : detail;
  });
}

Bytes raw_data(const Chunk& chunk) {
  Bytes channel_data[2];
  // Channels past the second are ignored, and with no channel the result is empty.
  for (std::size_t ch = 0; ch < chunk.channels.size() && ch < 2; ++ch) {
    for (const Bytes& band : chunk.channels[ch].coarse) channel_data[ch].insert(channel_data[ch].end(), band.begin(), band.end());
    for (const Bytes& band : chunk.channels[ch].fine) channel_data[ch].insert(channel_data[ch].end(), band.begin(), band.end());
  }
  if (chunk.channels.size() < 2) return channel_data[0];
  // The second channel starts at raw size / 2: both halves equally long.
  Bytes raw = channel_data[0];
  // The shorter channel is zero-padded so both halves match: two 3392-byte channels give 6784
  // bytes, with the second starting at 3392.
  raw.resize(std::max(channel_data[0].size(), channel_data[1].size()), 0);
  const std::size_t half = raw.size();
  raw.resize(2 * half, 0);
  std::copy(channel_data[1].begin(), channel_data[1].end(), raw.begin() + static_cast<std::ptrdiff_t>(half));
  return raw;
}

Bytes chunk_bytes(const Chunk& chunk) { return chunk_bytes(chunk, raw_data(chunk)); }

Bytes chunk_bytes(const Chunk& chunk, const Bytes& raw) {
  // The raw size field in the header has only three bytes.
  if (raw.size() >= (1u << 24)) throw std::runtime_error("raw data beyond 24 bits");
  Bytes stored;
  switch (chunk.storage) {
    case Storage::Raw: stored = raw; break;
    case Storage::StoredBlocks: stored = testkit::oodle::stored_stream(raw); break;
    case Storage::Lzb16: stored = testkit::oodle::lzb16_stream(raw); break;
  }
  // A coded stream of exactly the raw size would read back as Raw storage, so it is refused.
  if (chunk.storage != Storage::Raw && stored.size() == raw.size()) throw std::runtime_error("coded size equals raw size");
  Bytes out;
  auto put16 = [&](std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const auto stored_size = static_cast<std::uint32_t>(stored.size());
  // The header holds the stored size (u32), the raw size (24 bits plus a zero byte), x, y, w, h, a
  // zero u16 and six range bytes, all little-endian: 24 bytes in total.
  put16(stored_size & 0xFFFF);
  put16(stored_size >> 16);
  const auto raw_size = static_cast<std::uint32_t>(raw.size());
  out.push_back(static_cast<std::uint8_t>(raw_size));
  out.push_back(static_cast<std::uint8_t>(raw_size >> 8));
  out.push_back(static_cast<std::uint8_t>(raw_size >> 16));
  out.push_back(0);
  put16(chunk.x);
  put16(chunk.y);
  put16(chunk.w);
  put16(chunk.h);
  put16(0);
  out.insert(out.end(), chunk.coarse_ranges.begin(), chunk.coarse_ranges.end());
  out.insert(out.end(), chunk.fine_ranges.begin(), chunk.fine_ranges.end());
  out.insert(out.end(), stored.begin(), stored.end());
  return out;
}

Bytes payload(const std::vector<Chunk>& chunks) {
  Bytes out;
  for (const Chunk& chunk : chunks) {
    const Bytes bytes = chunk_bytes(chunk);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

}  // namespace testkit::wbp

namespace testkit::wbp {

Bytes reference_level(const Bytes& bands, std::uint32_t w, std::uint32_t h, const std::array<double, 3>& ranges) {
  const double g0[4] = {1.115087, 0.591272, -0.057544, -0.091272};
  const double g1[5] = {0.602949, -0.266864, -0.078223, 0.016864, 0.026749};
  const std::size_t s = w / 2 + 4, r = h / 2 + 4;
  auto coefficient = [&](int band, std::size_t col, std::size_t row) {
    // Bands lie back to back, each s x r with its border. Band 0 maps 0..255 to 0..1. A detail
    // byte maps 127 to 0, 254 to +range and 0 to -range, and band k uses ranges[k - 1].
    const double v = bands.at(band * s * r + row * s + col);
    return band == 0 ? v / 255.0 : (v / 127.0 - 1.0) * ranges[band - 1];
  };
  // One dimension: outputs 2n and 2n + 1 from samples L(i), H(i), i >= -2.
  auto synthesize = [&](auto L, auto H, long n, bool odd) {
    // With a constant L = c and zero H, even outputs give 1.115087c - 2 * 0.057544c, about c. Odd
    // outputs give 2 * (0.591272 - 0.091272)c = c. So a flat low band passes through unchanged.
    if (!odd) return g0[0] * L(n) + g0[2] * (L(n - 1) + L(n + 1)) + g1[1] * (H(n - 1) + H(n)) + g1[3] * (H(n - 2) + H(n + 1));
    return g0[1] * (L(n) + L(n + 1)) + g0[3] * (L(n - 1) + L(n + 2)) + g1[0] * H(n) + g1[2] * (H(n - 1) + H(n + 1)) +
           g1[4] * (H(n - 2) + H(n + 2));
  };
  // Vertical pass: plane 0 from bands 0 and 2, plane 1 from bands 1 and 3.
  std::vector<double> planes[2] = {std::vector<double>(s * h), std::vector<double>(s * h)};
  for (int p = 0; p < 2; ++p) {
    for (std::size_t col = 0; col < s; ++col) {
      // The +2 skips the border, so index -2 reads the first stored row.
      auto L = [&](long i) { return coefficient(p, col, static_cast<std::size_t>(i + 2)); };
      auto H = [&](long i) { return coefficient(p + 2, col, static_cast<std::size_t>(i + 2)); };
      // Every column, border included, is synthesized, so the horizontal pass can reach indices -2
      // to n + 2 in both planes.
      for (std::size_t y = 0; y < h; ++y) planes[p][y * s + col] = synthesize(L, H, static_cast<long>(y / 2), y % 2 == 1);
    }
  }
  Bytes out(static_cast<std::size_t>(w) * h);
  for (std::size_t y = 0; y < h; ++y) {
    auto L = [&](long i) { return planes[0][y * s + static_cast<std::size_t>(i + 2)]; };
    auto H = [&](long i) { return planes[1][y * s + static_cast<std::size_t>(i + 2)]; };
    for (std::size_t x = 0; x < w; ++x) {
      // Example: constant_bands with low 255 leaves plane 1 at zero and plane 0 near 1. The value
      // 255 * 0.999998 + 0.5 then truncates to 255.
      const double v = std::trunc(255.0 * synthesize(L, H, static_cast<long>(x / 2), x % 2 == 1) + 0.5);
      out[y * w + x] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    }
  }
  return out;
}

Bytes reference_chunk(const Chunk& chunk, std::size_t channel) {
  const Bands& bands = chunk.channels.at(channel);
  Bytes coarse;
  for (const Bytes& band : bands.coarse) coarse.insert(coarse.end(), band.begin(), band.end());
  std::array<double, 3> coarse_ranges{}, fine_ranges{};
  for (int k = 0; k < 3; ++k) {
    // Range bytes are used as they stand, so a range byte of 10 makes a detail byte of 254 mean
    // 10.0.
    coarse_ranges[k] = chunk.coarse_ranges[k];
    fine_ranges[k] = chunk.fine_ranges[k];
  }
  // The coarse output, (w/2 + 4) x (h/2 + 4), is exactly one bordered fine band. When w is
  // divisible by 4, its s of (w/2 + 4)/2 + 4 equals the coarse band width w/4 + 6.
  Bytes fine = reference_level(coarse, chunk.w / 2 + 4, chunk.h / 2 + 4, coarse_ranges);
  for (const Bytes& band : bands.fine) fine.insert(fine.end(), band.begin(), band.end());
  return reference_level(fine, chunk.w, chunk.h, fine_ranges);
}

}  // namespace testkit::wbp
