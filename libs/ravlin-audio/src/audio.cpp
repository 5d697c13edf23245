/*
 * Converts an Audio's IeeeFloat samples to integer Pcm and works out play time from byte counts.
 * Each float is clamped to [-1, 1], scaled, truncated and written out little-endian. The new
 * buffer is charged to the memory accounting before it is allocated, and the old buffer's capacity
 * is released after it is replaced.
 */
#include "ravlin/audio/audio.hpp"
#include "ravlin/utils/allocation.hpp"
#include "ravlin/utils/memory_charge.hpp"

#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

namespace ravlin::audio {
namespace {

// The scale is 32767, so 1.0 gives 32767 and -1.0 gives -32767; -32768 is never produced. For
// example, 0.5 gives 16383.5, truncated to 16383.
std::int16_t float_to_i16(float s) {
  if (std::isnan(s)) return 0;
  const float x = s < -1.0f ? -1.0f : (s > 1.0f ? 1.0f : s);
  return static_cast<std::int16_t>(x * 32767.0f);  // truncates toward zero
}

// The same scheme in 32 bits: -1.0 gives -2147483647.
std::int32_t double_to_i32(double s) {
  if (std::isnan(s)) return 0;
  const double x = s < -1.0 ? -1.0 : (s > 1.0 ? 1.0 : s);
  return static_cast<std::int32_t>(x * 2147483647.0);
}

template <class In, class Out, class Convert>
void convert_samples(const std::uint8_t* in, std::size_t count, std::uint8_t* out, Convert convert) {
  for (std::size_t i = 0; i < count; ++i) {
    In sample;
    // memcpy reads a sample from possibly unaligned bytes, in host byte order.
    std::memcpy(&sample, in + i * sizeof(In), sizeof(In));
    // The value goes through the unsigned type and is written low byte first, so an int16 of -1
    // becomes the bytes FF FF whatever the host order.
    const auto value = static_cast<std::make_unsigned_t<Out>>(convert(sample));
    for (std::size_t b = 0; b < sizeof(Out); ++b) out[i * sizeof(Out) + b] = static_cast<std::uint8_t>(value >> (8 * b));
  }
}

}  // namespace

AudioResult Audio::convert_to_pcm() {
  switch (format) {
    case AudioFormat::Pcm: return ok;
    case AudioFormat::MsAdpcm:
    case AudioFormat::Custom:
    case AudioFormat::Unspecified: return Err{AudioError::unsupported_conversion()};
    case AudioFormat::IeeeFloat: break;
  }
  static_assert(sizeof(float) == 4 && sizeof(double) == 8);
  // 32 bits give width 4 and 64 give 8; any other depth, such as 24 (width 3), is refused.
  // Trailing bytes that do not fill a sample are dropped: 10 bytes at width 4 give 2 samples.
  const std::uint32_t width = bits_per_sample / 8;
  if (width != 4 && width != 8) return Err{AudioError::invalid_parameters()};
  const std::size_t count = data.size() / width;
  const std::size_t out_width = width == 4 ? 2 : 4;
  const std::uint64_t out_size = std::uint64_t{count} * out_width;
  // Checked before charging, so this failure leaves nothing charged.
  if (channels == 0) return Err{AudioError::no_channels()};
  // The new samples are charged before they are made; the old ones are
  // given back once freed.
  if (!utils::charge_memory(out_size)) return Err{AudioError::allocation_failed(out_size)};
  std::vector<std::uint8_t> out;
  if (!utils::try_allocate([&] { out.resize(static_cast<std::size_t>(out_size)); })) {
    // The charge is given back when allocation fails, so the accounting stays balanced.
    utils::release_memory(out_size);
    return Err{AudioError::allocation_failed(out_size)};
  }
  if (width == 4) {
    convert_samples<float, std::int16_t>(data.data(), count, out.data(), float_to_i16);
  } else {
    convert_samples<double, std::int32_t>(data.data(), count, out.data(), double_to_i32);
  }
  // Capacity is read before the move-assignment frees the old buffer.
  const std::uint64_t freed = data.capacity();
  data = std::move(out);
  utils::release_memory(freed);
  // The format fields are cleared because Pcm frames are worked out from bits and channels.
  extra.clear();
  block_align.reset();
  bits_per_sample = width == 4 ? 16 : 32;
  format = AudioFormat::Pcm;
  return ok;
}

std::uint64_t Audio::duration_of_bytes(std::uint64_t bytes) const {
  if (format != AudioFormat::Pcm && format != AudioFormat::IeeeFloat) return 0;
  // For example, 16-bit stereo without block_align gives block 4. Then 176400 bytes at 44100 Hz
  // give 44100 frames, which is 1000 ms. Division drops partial frames first, then partial
  // milliseconds.
  const std::uint32_t block = block_align ? *block_align : (bits_per_sample * channels) / 8;
  if (block == 0 || sample_rate == 0) return 0;
  return bytes / block * 1000 / sample_rate;
}

}  // namespace ravlin::audio
