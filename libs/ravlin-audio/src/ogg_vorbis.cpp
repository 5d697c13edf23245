#include "ravlin/audio/ogg_vorbis.hpp"
#include "ravlin/utils/allocation.hpp"
#include "ravlin/utils/memory_charge.hpp"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

namespace ravlin::audio {
namespace {

// The stream as vorbisfile's data source: reads, seeks and tells over the buffer.
struct Source {
  std::span<const std::uint8_t> bytes;
  std::size_t position = 0;
};

std::size_t read_source(void* out, std::size_t size, std::size_t count, void* source) {
  auto& s = *static_cast<Source*>(source);
  if (size == 0 || s.position >= s.bytes.size()) return 0;
  const std::size_t items = std::min(count, (s.bytes.size() - s.position) / size);
  std::memcpy(out, s.bytes.data() + s.position, items * size);
  s.position += items * size;
  return items;
}

int seek_source(void* source, ogg_int64_t offset, int whence) {
  auto& s = *static_cast<Source*>(source);
  ogg_int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<ogg_int64_t>(s.position);
  else if (whence == SEEK_END) base = static_cast<ogg_int64_t>(s.bytes.size());
  else if (whence != SEEK_SET) return -1;
  const auto size = static_cast<ogg_int64_t>(s.bytes.size());
  if (offset < -base || offset > size - base) return -1;
  s.position = static_cast<std::size_t>(base + offset);
  return 0;
}

long tell_source(void* source) { return static_cast<long>(static_cast<Source*>(source)->position); }

// Calls `page(lacing values, body)` for each page, pages followed back to
// back; bytes between pages that are not a page are skipped up to the next
// capture pattern. False when the buffer ends inside a page.
template <class Page>
bool for_each_page(std::span<const std::uint8_t> bytes, Page&& page) {
  static constexpr std::uint8_t kCapture[] = {'O', 'g', 'g', 'S'};
  const std::size_t n = bytes.size();
  std::size_t at = 0;
  while (at < n) {
    const std::size_t left = n - at;
    if (left >= 4 && std::memcmp(bytes.data() + at, kCapture, 4) == 0) {
      if (left < 27) return false;
      const std::size_t segments = bytes[at + 26];
      if (left - 27 < segments) return false;
      std::size_t body = 0;
      for (std::size_t i = 0; i < segments; ++i) body += bytes[at + 27 + i];
      if (left - 27 - segments < body) return false;
      page(bytes.subspan(at + 27, segments), bytes.subspan(at + 27 + segments, body));
      at += 27 + segments + body;
      continue;
    }
    const auto next = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(at) + 1, bytes.end(),
                                  std::begin(kCapture), std::end(kCapture));
    if (next == bytes.end()) return true;
    at = static_cast<std::size_t>(next - bytes.begin());
  }
  return true;
}

// vorbisfile reads up to the last whole page and drops a cut-off one
// silently; a stream cut inside a page is an error here. Bytes between
// pages that are not a page are left to the decoder (which skips them).
bool ends_on_whole_page(std::span<const std::uint8_t> bytes) {
  return for_each_page(bytes, [](std::span<const std::uint8_t>, std::span<const std::uint8_t>) {});
}

// The decoded channel that goes to each output channel. Vorbis orders 3 to
// 8 channels as L C R / FL FR RL RR / FL C FR RL RR / FL C FR RL RR LFE /
// FL C FR SL SR RC LFE / FL C FR SL SR RL RR LFE; WAV and FLAC put them as
// L R C / FL FR BL BR / FL FR FC BL BR / FL FR FC LFE BL BR /
// FL FR FC LFE BC SL SR / FL FR FC LFE BL BR SL SR. Other counts keep their order.
const std::uint8_t* wav_channel_order(std::size_t channels) {
  static constexpr std::uint8_t kOrders[6][8] = {
      {0, 2, 1},                 // 3
      {0, 1, 2, 3},              // 4
      {0, 2, 1, 3, 4},           // 5
      {0, 2, 1, 5, 3, 4},        // 6
      {0, 2, 1, 6, 5, 3, 4},     // 7
      {0, 2, 1, 7, 5, 6, 3, 4},  // 8
  };
  return channels >= 3 && channels <= 8 ? kOrders[channels - 3] : nullptr;
}

struct OpenFile {
  OggVorbis_File file{};
  ~OpenFile() { ov_clear(&file); }
};

}  // namespace

std::int16_t vorbis_sample_to_i16(float v) {
  if (std::isnan(v)) return 0;
  const float scaled = v * 32768.0f;
  if (scaled > 32767.0f) return 32767;
  if (scaled < -32768.0f) return -32768;
  return static_cast<std::int16_t>(scaled);
}

std::uint64_t ogg_vorbis_decoded_bound(std::span<const std::uint8_t> stream) {
  // The identification header: packet type 1, "vorbis", version (4 bytes),
  // channels at 11, rate, three bit rates, block size exponents at 28.
  static constexpr std::uint8_t kIdentification[] = {1, 'v', 'o', 'r', 'b', 'i', 's'};
  constexpr std::size_t kIdentificationSize = 30;
  constexpr unsigned kLargestBlockExponent = 13;  // the format's largest block, 8192 samples
  std::uint64_t packets = 1;  // a last packet the pages leave open
  std::uint64_t channels = 0;
  std::uint64_t half_block = 0;
  for_each_page(stream, [&](std::span<const std::uint8_t> lacing, std::span<const std::uint8_t> body) {
    for (const std::uint8_t value : lacing) packets += value < 255 ? 1 : 0;
    if (body.size() >= kIdentificationSize && std::memcmp(body.data(), kIdentification, 7) == 0) {
      channels = std::max<std::uint64_t>(channels, body[11]);
      const unsigned exponent = std::min(static_cast<unsigned>(body[28] >> 4), kLargestBlockExponent);
      half_block = std::max<std::uint64_t>(half_block, (std::uint64_t{1} << exponent) / 2);
    }
  });
  // At most one packet per byte, each at most 255 channels x 4096 frames x
  // 2 bytes (2^21): no overflow below 2^43 bytes of stream.
  return packets * half_block * channels * 2;
}

Result<Audio, AudioError> decode_ogg_vorbis(std::span<const std::uint8_t> stream, std::uint64_t max_bytes) {
  max_bytes = std::min(max_bytes, kMaxDecodedBytes);
  if (!ends_on_whole_page(stream)) return Err{AudioError::vorbis_decoding(kVorbisCutPage)};

  Source source{stream, 0};
  const ov_callbacks callbacks{read_source, seek_source, nullptr, tell_source};
  auto vf = std::make_unique<OpenFile>();
  // On failure vorbisfile clears the file itself; ov_clear of the cleared
  // (zeroed) file is harmless.
  if (const int opened = ov_open_callbacks(&source, &vf->file, nullptr, 0, callbacks); opened < 0) {
    return Err{AudioError::vorbis_decoding(opened)};
  }

  const vorbis_info* first = ov_info(&vf->file, 0);
  if (first == nullptr) return Err{AudioError::vorbis_decoding(OV_EBADLINK)};
  const long links = ov_streams(&vf->file);
  for (long link = 1; link < links; ++link) {
    const vorbis_info* info = ov_info(&vf->file, static_cast<int>(link));
    if (info == nullptr || info->channels != first->channels || info->rate != first->rate)
      return Err{AudioError::vorbis_decoding(kVorbisLinkMismatch)};
  }
  if (first->channels <= 0) return Err{AudioError::no_channels()};
  const auto channels = static_cast<std::size_t>(first->channels);

  // Opening a seekable source leaves vorbisfile at the last link of a chained stream.
  if (const int rewound = ov_raw_seek(&vf->file, 0); rewound < 0) return Err{AudioError::vorbis_decoding(rewound)};

  Audio audio;
  audio.format = AudioFormat::Pcm;
  audio.channels = static_cast<std::uint32_t>(first->channels);
  audio.sample_rate = static_cast<std::uint32_t>(first->rate);
  audio.bits_per_sample = 16;

  // The header's sample count sizes the list; a hostile count is capped by
  // what the input could plausibly decode to.
  if (const ogg_int64_t total = ov_pcm_total(&vf->file, -1); total > 0) {
    const std::uint64_t expected = static_cast<std::uint64_t>(total) * channels * 2;
    const std::uint64_t cap = std::min<std::uint64_t>(64 * std::uint64_t{stream.size()} + (1u << 20), max_bytes);
    // Only a size hint: the list grows as needed.
    (void)utils::try_allocate([&] { audio.data.reserve(static_cast<std::size_t>(std::min(expected, cap))); });
  }

  const std::uint8_t* order = wav_channel_order(channels);
  for (;;) {
    float** pcm = nullptr;
    int link = 0;
    const long frames = ov_read_float(&vf->file, &pcm, 4096, &link);
    if (frames == 0) break;
    if (frames < 0) return Err{AudioError::vorbis_decoding(static_cast<int>(frames))};
    const std::size_t count = static_cast<std::size_t>(frames) * channels;
    const std::size_t at = audio.data.size();
    if (std::uint64_t{at} + 2 * std::uint64_t{count} > max_bytes)
      return Err{AudioError::vorbis_decoding(kVorbisTooLong)};
    if (at + 2 * count > audio.data.capacity()) {
      // The list doubles, never past max_bytes (which the caller has
      // charged); the old list is held beside the new one while it moves,
      // and charged for that time.
      const std::uint64_t grown =
          std::min<std::uint64_t>(std::max<std::uint64_t>(2 * std::uint64_t{audio.data.capacity()}, at + 2 * count),
                                  max_bytes);
      utils::ChargedMemory moving;
      if (!moving.grow(audio.data.capacity()) ||
          !utils::try_allocate([&] { audio.data.reserve(static_cast<std::size_t>(grown)); })) {
        return Err{AudioError::allocation_failed(grown)};
      }
    }
    audio.data.resize(at + 2 * count);
    std::uint8_t* out = audio.data.data() + at;
    for (long f = 0; f < frames; ++f) {
      for (std::size_t c = 0; c < channels; ++c) {
        const std::size_t from = order != nullptr ? order[c] : c;
        const auto sample = static_cast<std::uint16_t>(vorbis_sample_to_i16(pcm[from][f]));
        out[0] = static_cast<std::uint8_t>(sample);
        out[1] = static_cast<std::uint8_t>(sample >> 8);
        out += 2;
      }
    }
  }
  return audio;
}

}  // namespace ravlin::audio
