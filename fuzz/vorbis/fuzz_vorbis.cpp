// Ogg Vorbis streams through decode_ogg_vorbis; a decoded sound is then
// written as WAV (header) and FLAC in memory, as an export would.
#include <cstdint>
#include <vector>

#include "ravlin/audio/audio_file.hpp"
#include "ravlin/audio/flac_writer.hpp"
#include "ravlin/audio/ogg_vorbis.hpp"
#include "seed_corpus.hpp"
#include "testkit/audio/audio_fixtures.hpp"

// libvorbisfile 1.3.7 loses a few small allocations on some malformed
// streams (inside the library, after its own error paths); they are not
// ours to fix, and would stop every run.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbisfile.so\nleak:libvorbis.so\n"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  using namespace testkit::audio;
  ByteVec chained = vorbis_tone(1, 8000, 1500, 1);
  const ByteVec second = vorbis_tone(1, 8000, 700, 2);
  chained.insert(chained.end(), second.begin(), second.end());
  fuzz_seeds::write_seeds(*argc, *argv,
                          {{"seed-mono.ogg", vorbis_tone(1, 8000, 2000)},
                           {"seed-stereo.ogg", vorbis_tone(2, 11025, 1200)},
                           {"seed-chained.ogg", chained},
                           {"seed-headers.ogg", vorbis_headers_only(2, 22050, 3)}});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto audio = ravlin::audio::decode_ogg_vorbis({data, size});
  if (!audio) return 0;
  if (audio->channels == 0 || audio->bits_per_sample != 16 || audio->data.size() % (2 * audio->channels) != 0)
    __builtin_trap();
  if (!audio->convert_to_pcm()) __builtin_trap();
  (void)ravlin::audio::wav_header(*audio);
  (void)ravlin::audio::encode_flac(*audio);
  return 0;
}
