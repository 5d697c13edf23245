#pragma once
// Sound fixtures: Ogg Vorbis streams made in-process with libvorbisenc,
// 16-bit test signals, and the sound bank index resource with its bank files.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace testkit::audio {

using ByteVec = std::vector<std::uint8_t>;

// `frames` frames of interleaved floats: channel c a sine of 220 x (c + 1) Hz
// at `amplitude`, with a little noise.
std::vector<float> tone(int channels, long rate, long frames, float amplitude = 0.5f);

// The same signal as 16-bit little-endian PCM bytes (v x 32767, rounded).
ByteVec tone_pcm16(int channels, long rate, long frames, float amplitude = 0.5f);

// An Ogg Vorbis stream (VBR at `quality`, -0.1 to 1) of interleaved samples.
ByteVec vorbis_stream(std::span<const float> interleaved, int channels, long rate, float quality = 0.4f,
                      int serial = 1);
ByteVec vorbis_tone(int channels, long rate, long frames, int serial = 1);

// A stream of the first `packets` header packets only (2: identification
// and comment; 3: all headers and no audio), each header on its own page.
ByteVec vorbis_headers_only(int channels, long rate, int packets);

// The three headers of a `channels` x `rate` stream, then `packets` audio
// packets of the one byte `packet` each (255 to a page). A truncated packet
// decodes to a whole block of silence, so a few bytes a packet claim a
// block of frames for every channel.
ByteVec vorbis_one_byte_packets(int channels, long rate, std::uint32_t packets, std::uint8_t packet);

// The bank index resource. Big-endian numbers: 4 bytes not read, N, N bank
// records of 24 bytes (the name in bytes 0-15, NUL-padded; a name of 16
// bytes has no NUL), N stream records of 42 bytes (the stream size at 16).
struct BankRecord {
  std::string name;
  std::uint32_t stream_size = 0;
};
ByteVec sound_index(std::span<const BankRecord> records);

}  // namespace testkit::audio
