/*
 * Encodes interleaved PCM of 8 to 25 bits into a FLAC stream held in memory. It drives libFLAC's
 * stream encoder through write, seek and tell callbacks over a growing byte buffer whose room is
 * charged to a memory budget. encode_into first checks the parameters and reserves room. It then
 * feeds the samples block by block, widened to 32 bits, and finishes the encoder, which seeks back
 * to complete STREAMINFO. Only after that does it strip every metadata block that follows
 * STREAMINFO. encode_flac returns the bytes, and write_flac passes them to a file writer.
 */
#include "ravlin/audio/flac_writer.hpp"
#include "ravlin/utils/allocation.hpp"
#include "ravlin/utils/memory_charge.hpp"

#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace ravlin::audio {
namespace {

// The encoded stream, grown by libFLAC's write callback; the encoder seeks
// back at the end to complete STREAMINFO (MD5, sizes, sample count).
struct Sink {
  // The size is the highest offset written so far; it does not shrink when the encoder seeks back
  // to rewrite earlier bytes.
  std::vector<std::uint8_t> bytes;
  std::size_t position = 0;
  utils::ChargedMemory charged;  // the room of `bytes`, charged to the work's memory budget
};

// Gives the sink room for `size` bytes: a larger buffer is charged before
// it is made, beside the old one, which is given back once freed.
bool make_room(Sink& sink, std::size_t size) {
  // Growth at least doubles the room, so many small writes cause few moves: with 1000 bytes of
  // room, a request for 1200 reserves 2000. The charge is asked for before reserve, so a refused
  // charge allocates nothing. Afterwards the charge is set to the capacity actually held, whether
  // or not reserve succeeded.
  const std::size_t old_room = sink.bytes.capacity();
  if (size <= old_room) return true;
  const std::size_t room = std::max(size, 2 * old_room);
  if (!sink.charged.grow(room)) return false;
  const bool made = utils::try_allocate([&] { sink.bytes.reserve(room); });
  (void)sink.charged.resize(sink.bytes.capacity());
  return made;
}

FLAC__StreamEncoderWriteStatus write_bytes(const FLAC__StreamEncoder*, const FLAC__byte buffer[], std::size_t bytes,
                                           std::uint32_t, std::uint32_t, void* client) {
  auto& sink = *static_cast<Sink*>(client);
  if (!make_room(sink, std::max(sink.position + bytes, sink.bytes.size()))) {
    return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
  const bool written = utils::try_allocate([&] {
    const std::size_t end = sink.position + bytes;
    // A write may straddle the end. With 100 bytes held, position 90 and 20 new bytes, the first
    // 10 overwrite bytes 90 to 99 and the other 10 are appended.
    if (end > sink.bytes.size()) {
      if (sink.position > sink.bytes.size()) sink.bytes.resize(sink.position);
      const std::size_t overlap = sink.bytes.size() - sink.position;
      std::memcpy(sink.bytes.data() + sink.position, buffer, overlap);
      sink.bytes.insert(sink.bytes.end(), buffer + overlap, buffer + bytes);
    } else {
      std::memcpy(sink.bytes.data() + sink.position, buffer, bytes);
    }
    sink.position = end;
  });
  return written ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

FLAC__StreamEncoderSeekStatus seek_to(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* client) {
  auto& sink = *static_cast<Sink*>(client);
  // Offsets up to the current size are accepted, where the size itself means the next write
  // appends. Any offset beyond the size is refused.
  if (offset > sink.bytes.size()) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
  sink.position = static_cast<std::size_t>(offset);
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* client) {
  *offset = static_cast<const Sink*>(client)->position;
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

struct EncoderDeleter {
  void operator()(FLAC__StreamEncoder* encoder) const { FLAC__stream_encoder_delete(encoder); }
};

// Accepts 8 to 25 bits whose remainder by 4 is 0 or 1: 8, 9, 12, 13, 16, 17, 20, 21, 24 and 25.
// Dividing any of these by 8 gives a byte width of 1, 2 or 3, which are widen's cases.
bool supported_bits(std::uint32_t bits) { return bits >= 8 && bits <= 25 && bits % 4 <= 1; }

// Interleaved samples of `width` bytes, little-endian two's complement.
void widen(const std::uint8_t* in, std::size_t count, std::uint32_t width, FLAC__int32* out) {
  switch (width) {
    case 1:
      for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::int8_t>(in[i]);
      break;
    case 2:
      for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(in[2 * i] | (in[2 * i + 1] << 8)));
      break;
    default:
      for (std::size_t i = 0; i < count; ++i) {
        // Three bytes are assembled into the low 24 bits. Shifting left 8 and then arithmetically
        // right 8 copies bit 23 upward, so the bytes 00 00 80 give -8388608.
        const std::uint32_t v = in[3 * i] | (in[3 * i + 1] << 8) | (std::uint32_t{in[3 * i + 2]} << 16);
        out[i] = static_cast<FLAC__int32>(v << 8) >> 8;
      }
      break;
  }
}

// libFLAC always writes a VORBIS_COMMENT block with its vendor string; the
// stream keeps STREAMINFO alone, marked as the last metadata block.
bool keep_streaminfo_only(std::vector<std::uint8_t>& stream) {
  // STREAMINFO is the 4-byte marker, a 4-byte block header and a 34-byte body, so it ends at byte
  // 42. Its header must show type 0 and a length of 34.
  constexpr std::size_t kInfoEnd = 4 + 4 + 34;
  if (stream.size() < kInfoEnd || std::memcmp(stream.data(), "fLaC", 4) != 0 || (stream[4] & 0x7F) != 0 ||
      stream[5] != 0 || stream[6] != 0 || stream[7] != 34)
    return false;
  std::size_t at = kInfoEnd;
  bool last = (stream[4] & 0x80) != 0;
  // Each following block header holds the last-block flag in its top bit and a 24-bit big-endian
  // length, and the walk stops after the flagged block. Example: a 40-byte block at 42 that is
  // flagged last moves at to 86, so bytes 42 to 85 are erased and the audio frames remain.
  while (!last) {
    if (stream.size() - at < 4) return false;
    last = (stream[at] & 0x80) != 0;
    const std::size_t length = (std::size_t{stream[at + 1]} << 16) | (std::size_t{stream[at + 2]} << 8) | stream[at + 3];
    if (stream.size() - at - 4 < length) return false;
    at += 4 + length;
  }
  stream.erase(stream.begin() + kInfoEnd, stream.begin() + static_cast<std::ptrdiff_t>(at));
  stream[4] |= 0x80;
  return true;
}

}  // namespace

AudioResult check_flac_parameters(const Audio& audio) {
  if (audio.format != AudioFormat::Pcm) return Err{AudioError::unsupported_format(audio.format)};
  if (audio.sample_rate > kFlacMostSampleRate) {
    return Err{AudioError::flac_limit_passed(FlacLimit::SampleRate, audio.sample_rate)};
  }
  if (audio.channels < 1 || audio.channels > 8) {
    return Err{AudioError::flac_limit_passed(FlacLimit::Channels, audio.channels)};
  }
  if (!supported_bits(audio.bits_per_sample)) {
    return Err{AudioError::flac_limit_passed(FlacLimit::BitsPerSample, audio.bits_per_sample)};
  }
  return ok;
}

namespace {

// Encodes the sound into `sink`.
AudioResult encode_into(const Audio& audio, Sink& sink) {
  RAVLIN_TRY(check_flac_parameters(audio));

  const std::uint32_t width = audio.bits_per_sample / 8;
  const std::size_t frame_bytes = std::size_t{audio.channels} * width;
  // Only whole frames count. Two channels of 16 bits give 4-byte frames, so 10 bytes of data make
  // 2 frames and the trailing 2 bytes are never encoded.
  const std::uint64_t frames = audio.data.size() / frame_bytes;

  std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> encoder(FLAC__stream_encoder_new());
  if (!encoder) return Err{AudioError::flac_encoding()};
  FLAC__StreamEncoder* e = encoder.get();
  bool set = FLAC__stream_encoder_set_compression_level(e, 5) && FLAC__stream_encoder_set_blocksize(e, kFlacBlockSize) &&
             FLAC__stream_encoder_set_channels(e, audio.channels) &&
             FLAC__stream_encoder_set_bits_per_sample(e, audio.bits_per_sample) &&
             FLAC__stream_encoder_set_sample_rate(e, audio.sample_rate) &&
             // Our own limits are checked above; the subset check would also
             // refuse 9, 13, 17, 21 and 25 bits.
             FLAC__stream_encoder_set_streamable_subset(e, false) &&
             FLAC__stream_encoder_set_total_samples_estimate(e, frames);
  if (!set) return Err{AudioError::flac_encoding()};

  std::vector<FLAC__int32> block;
  // Encoded audio is rarely larger than its input; a few kB cover the headers.
  if (!make_room(sink, audio.data.size() + 8192) ||
      !utils::try_allocate([&] { block.resize(std::size_t{kFlacBlockSize} * audio.channels); })) {
    return Err{AudioError::allocation_failed(audio.data.size() + 8192)};
  }
  if (FLAC__stream_encoder_init_stream(e, write_bytes, seek_to, tell, nullptr, &sink) !=
      FLAC__STREAM_ENCODER_INIT_STATUS_OK)
    return Err{AudioError::flac_encoding()};

  const std::size_t block_bytes = frame_bytes * kFlacBlockSize;
  for (std::size_t offset = 0; offset < audio.data.size();) {
    const std::size_t length = std::min(audio.data.size() - offset, block_bytes);
    // A last, shorter block is cut to its whole frames. When fewer bytes than one frame remain,
    // block_frames is 0 and the loop stops.
    const std::size_t block_frames = length / audio.channels / width;
    if (block_frames == 0) break;
    widen(audio.data.data() + offset, block_frames * audio.channels, width, block.data());
    if (!FLAC__stream_encoder_process_interleaved(e, block.data(), static_cast<std::uint32_t>(block_frames))) {
      (void)FLAC__stream_encoder_finish(e);
      return Err{AudioError::flac_encoding()};
    }
    offset += length;
  }
  if (!FLAC__stream_encoder_finish(e)) return Err{AudioError::flac_encoding()};
  // Stripping must wait until after finish, because finish seeks back to offsets in the layout
  // libFLAC itself wrote. A stream that does not parse as expected is reported as invalid
  // parameters.
  if (!keep_streaminfo_only(sink.bytes)) return Err{AudioError::invalid_parameters()};
  return ok;
}

}  // namespace

Result<std::vector<std::uint8_t>, AudioError> encode_flac(const Audio& audio) {
  Sink sink;
  RAVLIN_TRY(encode_into(audio, sink));
  return std::move(sink.bytes);
}

AudioResult write_flac(const Audio& audio, utils::BufferedFileWriter& writer) {
  // The stream stays charged until it is written.
  Sink sink;
  RAVLIN_TRY(encode_into(audio, sink));
  return writer.write(sink.bytes.data(), sink.bytes.size()).map_error([](std::error_code e) {
    return AudioError::io_error(e);
  });
}

}  // namespace ravlin::audio
