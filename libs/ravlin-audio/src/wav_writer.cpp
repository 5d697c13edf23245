// RIFF/WAVE: "RIFF", size, "WAVE", a "fmt " chunk, a "data" chunk. Every
// size is known before the first byte, so the header is built whole and
// written once; nothing is patched afterwards.
#include <algorithm>
#include <array>
#include <limits>

#include "ravlin/audio/audio_file.hpp"

namespace ravlin::audio {
namespace {

void put_u16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Byte by byte: GCC's overflow check misreads the range insert in the
// ThreadSanitizer build.
void put_tag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

}  // namespace

Result<std::vector<std::uint8_t>, AudioError> wav_header(const Audio& audio) {
  std::uint32_t tag = 0;
  switch (audio.format) {
    case AudioFormat::Pcm: tag = 1; break;
    case AudioFormat::MsAdpcm: tag = 2; break;
    case AudioFormat::IeeeFloat: tag = 3; break;
    case AudioFormat::Custom: tag = 0xFFFF; break;
    case AudioFormat::Unspecified: return Err{AudioError::unsupported_format(AudioFormat::Unspecified)};
  }
  if (audio.format == AudioFormat::MsAdpcm && !audio.block_align) return Err{AudioError::invalid_parameters()};
  const bool has_extra = audio.format == AudioFormat::MsAdpcm || audio.format == AudioFormat::Custom;
  if (has_extra && audio.extra.size() > 0xFFFF) return Err{AudioError::invalid_parameters()};

  // Every field must hold its true value: a channel count, bit depth or
  // block align past 16 bits, or a byte rate past 32 bits, is refused
  // rather than wrapped.
  if (audio.channels > 0xFFFF || audio.bits_per_sample > 0xFFFF) return Err{AudioError::invalid_parameters()};
  const std::uint64_t byte_rate = std::uint64_t{audio.channels} * audio.bits_per_sample * audio.sample_rate / 8;
  std::uint32_t block_align = (audio.bits_per_sample * audio.channels) / 8;
  std::uint32_t bits = audio.bits_per_sample;
  if (audio.format == AudioFormat::MsAdpcm) block_align = *audio.block_align;
  if (audio.format == AudioFormat::Custom) block_align = bits = 0;
  if (byte_rate > std::numeric_limits<std::uint32_t>::max() || block_align > 0xFFFF)
    return Err{AudioError::invalid_parameters()};

  const std::uint64_t fmt_size = has_extra ? 18 + audio.extra.size() : 16;
  const std::uint64_t header_size = 12 + 8 + fmt_size + 8;
  const std::uint64_t riff_size = header_size + std::uint64_t{audio.data.size()} - 8;
  if (riff_size > std::numeric_limits<std::uint32_t>::max()) return Err{AudioError::invalid_parameters()};

  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(header_size));
  put_tag(out, "RIFF");
  put_u32(out, static_cast<std::uint32_t>(riff_size));
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put_u32(out, static_cast<std::uint32_t>(fmt_size));
  put_u16(out, tag);
  put_u16(out, audio.channels);
  put_u32(out, audio.sample_rate);
  put_u32(out, static_cast<std::uint32_t>(byte_rate));
  put_u16(out, block_align);
  put_u16(out, bits);
  if (has_extra) {
    put_u16(out, static_cast<std::uint32_t>(audio.extra.size()));
    out.insert(out.end(), audio.extra.begin(), audio.extra.end());
  }
  put_tag(out, "data");
  put_u32(out, static_cast<std::uint32_t>(audio.data.size()));
  return out;
}

AudioResult write_wav(const Audio& audio, utils::BufferedFileWriter& writer) {
  RAVLIN_TRY_ASSIGN(const std::vector<std::uint8_t> header, wav_header(audio));
  auto io = [](std::error_code e) { return AudioError::io_error(e); };
  RAVLIN_TRY(writer.write(header.data(), header.size()).map_error(io));
  // WAV stores samples of up to 8 bits unsigned (silence is 128); the
  // Audio holds them signed.
  if (audio.format == AudioFormat::Pcm && audio.bits_per_sample <= 8) {
    std::array<std::uint8_t, 4096> chunk;
    for (std::size_t at = 0; at < audio.data.size(); at += chunk.size()) {
      const std::size_t n = std::min(chunk.size(), audio.data.size() - at);
      for (std::size_t i = 0; i < n; ++i) chunk[i] = static_cast<std::uint8_t>(audio.data[at + i] ^ 0x80);
      RAVLIN_TRY(writer.write(chunk.data(), n).map_error(io));
    }
    return ok;
  }
  RAVLIN_TRY(writer.write(audio.data.data(), audio.data.size()).map_error(io));
  return ok;
}

}  // namespace ravlin::audio
