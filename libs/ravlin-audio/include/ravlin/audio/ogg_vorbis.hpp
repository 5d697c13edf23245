#pragma once
// Ogg Vorbis decoding: one stream in memory into an Audio of interleaved
// 16-bit PCM, through libvorbisfile. Sounds of 3 to 8 channels come out in
// the channel order of WAV and FLAC (front left, front right, centre, LFE,
// back, side), not in Vorbis's own order.

#include <cstdint>
#include <span>

#include "ravlin/audio/audio.hpp"

namespace ravlin::audio {

// Codes of VorbisDecoding that come from our own checks rather than from
// vorbisfile (whose codes are -1 to -140).
inline constexpr int kVorbisCutPage = -1001;      // the buffer ends inside an Ogg page
inline constexpr int kVorbisLinkMismatch = -1002; // links of a chained stream differ in channels or rate
inline constexpr int kVorbisTooLong = -1003;      // more samples than a WAV file can hold

// The most sample bytes a decoded sound may hold: the data of a WAV file
// whose RIFF size still fits 32 bits.
inline constexpr std::uint64_t kMaxDecodedBytes = 0xFFFFFFFFull - 36;

// A decoded value as a 16-bit sample: v x 32768 truncated toward zero,
// limited to -32768 to 32767; NaN gives 0.
std::int16_t vorbis_sample_to_i16(float v);

// The most sample bytes the Ogg Vorbis stream in `stream` can decode to,
// worked out from its pages without decoding: each packet yields at most
// half a long block of frames (the largest block size and channel count of
// the stream's identification headers), 2 bytes a sample. 0 when no page
// holds an identification header.
std::uint64_t ogg_vorbis_decoded_bound(std::span<const std::uint8_t> stream);

// Decodes the Ogg Vorbis stream in `stream` (every link of a chained stream,
// appended). Any decoder error, a buffer that does not end on a whole Ogg
// page, links that differ in channel count or sample rate, or more decoded
// sample bytes than `max_bytes` (at most kMaxDecodedBytes) give VorbisDecoding.
Result<Audio, AudioError> decode_ogg_vorbis(std::span<const std::uint8_t> stream,
                                           std::uint64_t max_bytes = kMaxDecodedBytes);

}  // namespace ravlin::audio
