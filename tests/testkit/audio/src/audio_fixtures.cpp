/*
 * Makes sound test data: deterministic test signals, Ogg Vorbis streams encoded in-process, and
 * bank index bytes. Encoder owns the libvorbis and libogg state; each stream builder creates one,
 * writes header packets, then either encodes samples through the analysis buffer and drain or
 * feeds hand-made packets into its ogg stream. Every builder ends with a flush so the last partial
 * page is written. tone reseeds its noise on each call, so equal arguments give equal bytes.
 */
#include "testkit/audio/audio_fixtures.hpp"

#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace testkit::audio {
namespace {

void append_page(ByteVec& out, const ogg_page& page) {
  out.insert(out.end(), page.header, page.header + page.header_len);
  out.insert(out.end(), page.body, page.body + page.body_len);
}

// libvorbis encoder state, cleared in the order the library wants.
struct Encoder {
  vorbis_info info;
  vorbis_comment comment;
  vorbis_dsp_state dsp;
  vorbis_block block;
  ogg_stream_state stream;

  // Initialisation follows libvorbis's order; a refused setup clears info before throwing, since a
  // throwing constructor never reaches the destructor.
  Encoder(int channels, long rate, float quality, int serial) {
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, channels, rate, quality) != 0) {
      vorbis_info_clear(&info);
      throw std::runtime_error("vorbis_encode_init_vbr refused the parameters");
    }
    vorbis_comment_init(&comment);
    vorbis_comment_add_tag(&comment, "ENCODER", "kestrune test kit");
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_init(&stream, serial);
  }
  ~Encoder() {
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
  }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Writes the headers, the first alone on its page as the format requires.
  void headers(ByteVec& out, int packets) {
    // packets is taken as 0 to 3: all three headers are produced, only the first `packets` enter
    // the stream, each flushed onto its own page.
    ogg_packet id, comments, setup;
    vorbis_analysis_headerout(&dsp, &comment, &id, &comments, &setup);
    ogg_packet* all[] = {&id, &comments, &setup};
    ogg_page page;
    for (int i = 0; i < packets; ++i) {
      ogg_stream_packetin(&stream, all[i]);
      while (ogg_stream_flush(&stream, &page) != 0) append_page(out, page);
    }
  }

  void drain(ByteVec& out) {
    ogg_packet packet;
    ogg_page page;
    // Analyses each ready block and moves finished packets into the stream; pageout emits only
    // full pages, so a partial page waits for a flush.
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      while (vorbis_bitrate_flushpacket(&dsp, &packet) != 0) {
        ogg_stream_packetin(&stream, &packet);
        while (ogg_stream_pageout(&stream, &page) != 0) append_page(out, page);
      }
    }
  }
};

// Linear congruential step on the caller's state, returning its upper 16 bits.
std::uint32_t next_noise(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 16;
}

void put_u32be(ByteVec& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

std::vector<float> tone(int channels, long rate, long frames, float amplitude) {
  std::vector<float> out(static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames));
  std::uint32_t state = 7;
  const double pi = 3.14159265358979323846;
  for (long f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c) {
      const double t = static_cast<double>(f) / static_cast<double>(rate);
      const double noise = (static_cast<double>(next_noise(state) % 2001) - 1000.0) / 1000.0;
      // Channel sine at 0.9, a shared 1375 Hz sine at 0.1, noise in [-1, 1] at 0.02: the peak
      // before amplitude is at most 1.02, so 0.51 at the default 0.5.
      const double v = std::sin(2 * pi * 220.0 * (c + 1) * t) * 0.9 + 0.5 * std::sin(2 * pi * 1375.0 * t) * 0.2 +
                       noise * 0.02;
      out[static_cast<std::size_t>(f) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
          static_cast<float>(v * amplitude);
    }
  }
  return out;
}

ByteVec tone_pcm16(int channels, long rate, long frames, float amplitude) {
  const std::vector<float> samples = tone(channels, rate, frames, amplitude);
  ByteVec out;
  out.reserve(samples.size() * 2);
  for (float s : samples) {
    // Rounded, then taken as two's complement: 0.25 gives 8192, bytes 00 20; -0.25 gives -8192,
    // bytes 00 E0.
    const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(s * 32767.0f)));
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return out;
}

ByteVec vorbis_stream(std::span<const float> interleaved, int channels, long rate, float quality, int serial) {
  Encoder encoder(channels, rate, quality, serial);
  ByteVec out;
  encoder.headers(out, 3);
  const std::size_t frames = interleaved.size() / static_cast<std::size_t>(channels);
  constexpr std::size_t kChunk = 1024;
  // Feeds at most 1024 frames at a time, de-interleaved into per-channel buffers: 2500 frames go
  // in as 1024, 1024 and 452; a trailing partial frame is dropped.
  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = std::min(kChunk, frames - done);
    float** buffer = vorbis_analysis_buffer(&encoder.dsp, static_cast<int>(n));
    for (std::size_t f = 0; f < n; ++f)
      for (int c = 0; c < channels; ++c)
        buffer[c][f] = interleaved[(done + f) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
    vorbis_analysis_wrote(&encoder.dsp, static_cast<int>(n));
    encoder.drain(out);
    done += n;
  }
  // Zero frames mark end of input, so the following drain emits the last packets.
  vorbis_analysis_wrote(&encoder.dsp, 0);
  encoder.drain(out);
  ogg_page page;
  while (ogg_stream_flush(&encoder.stream, &page) != 0) append_page(out, page);
  return out;
}

ByteVec vorbis_tone(int channels, long rate, long frames, int serial) {
  const std::vector<float> samples = tone(channels, rate, frames);
  return vorbis_stream(samples, channels, rate, 0.4f, serial);
}

ByteVec vorbis_headers_only(int channels, long rate, int packets) {
  Encoder encoder(channels, rate, 0.4f, 1);
  ByteVec out;
  encoder.headers(out, packets);
  return out;
}

ByteVec vorbis_one_byte_packets(int channels, long rate, std::uint32_t packets, std::uint8_t packet) {
  Encoder encoder(channels, rate, 0.4f, 1);
  ByteVec out;
  encoder.headers(out, 3);
  std::uint8_t byte = packet;
  ogg_page page;
  for (std::uint32_t p = 0; p < packets; ++p) {
    // Numbering starts at 3 after the header packets; only the last packet carries end-of-stream.
    ogg_packet op{};
    op.packet = &byte;
    op.bytes = 1;
    op.e_o_s = p + 1 == packets ? 1 : 0;
    op.granulepos = -1;
    op.packetno = 3 + p;
    ogg_stream_packetin(&encoder.stream, &op);
    // A flush after every 255th packet keeps each page to 255 one-byte packets, one lacing entry
    // apiece.
    if ((p + 1) % 255 == 0) {
      while (ogg_stream_flush(&encoder.stream, &page) != 0) append_page(out, page);
    }
  }
  while (ogg_stream_flush(&encoder.stream, &page) != 0) append_page(out, page);
  return out;
}

ByteVec sound_index(std::span<const BankRecord> records) {
  ByteVec out = {0, 0, 0, 0};
  put_u32be(out, static_cast<std::uint32_t>(records.size()));
  for (const BankRecord& r : records) {
    std::uint8_t name[24] = {};
    // At most 16 name bytes go into a zeroed 24-byte record: shorter names are NUL-padded, longer
    // ones cut.
    std::memcpy(name, r.name.data(), std::min<std::size_t>(r.name.size(), 16));
    out.insert(out.end(), name, name + 24);
  }
  for (const BankRecord& r : records) {
    ByteVec stream(42, 0);
    // 0x00012345 is written as 00 01 23 45 at bytes 16-19.
    for (int i = 0; i < 4; ++i) stream[16 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(r.stream_size >> (8 * (3 - i)));
    out.insert(out.end(), stream.begin(), stream.end());
  }
  return out;
}

}  // namespace testkit::audio
