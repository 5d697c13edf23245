// 60 s of stereo 44.1 kHz 16-bit sound, both ways:
// - FLAC encoding (write_audio_files with Flac: encode and write the file)
//   against `flac -5` encoding the same samples from a WAV file;
// - Vorbis decoding of an `oggenc -q 5` stream (read the file, decode, write
//   a WAV file) against `oggdec` doing the same.
// The peers run as processes and are timed around the process. Outputs are
// checked after the timed loops.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bench_main.hpp"
#include "ravlin/audio/audio_file.hpp"
#include "ravlin/audio/ogg_vorbis.hpp"
#include "testkit/audio/audio_fixtures.hpp"
#include "testkit/run_tool.hpp"
#include "testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using ravlin::audio::Audio;
using ravlin::audio::AudioFileType;
using Bytes = std::vector<std::uint8_t>;

constexpr long kRate = 44100;
// 60 s at 44,100 Hz gives 2,646,000 frames per channel; at 2 channels and 2 bytes each, the source
// PCM is 10,584,000 bytes.
constexpr long kFrames = 60 * kRate;

// A single scratch folder for the whole run, made on first use, so files written by one benchmark
// (source.wav, ours-decoded.wav) are found by the others.
testkit::TempDir& scratch() {
  static testkit::TempDir dir("kestrune-audio-bench");
  return dir;
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Built once on first call. Besides the in-memory PCM, it writes source.wav into the scratch
// folder, which flac_peer and oggenc read; the result of that write is ignored here.
const Audio& sound() {
  static const Audio audio = [] {
    Audio a;
    a.format = ravlin::audio::AudioFormat::Pcm;
    a.channels = 2;
    a.sample_rate = kRate;
    a.bits_per_sample = 16;
    a.data = testkit::audio::tone_pcm16(2, kRate, kFrames, 0.6f);
    const AudioFileType wav[] = {AudioFileType::Wav};
    (void)ravlin::audio::write_audio_files(a, scratch().path(), "source", wav);
    return a;
  }();
  return audio;
}

// Calls sound() first so that source.wav exists before oggenc encodes it; the .ogg is made once
// and then shared by both Vorbis benchmarks.
const fs::path& ogg_file() {
  static const fs::path path = [] {
    (void)sound();
    const fs::path out = scratch() / "source.ogg";
    testkit::run_tool("oggenc", {"-Q", "-q", "5", "-o", out.string(), (scratch() / "source.wav").string()});
    return out;
  }();
  return path;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Only the encode-and-write call is timed. After the loop, flac -t checks the file left by the
// last iteration, so a broken encoder skips the benchmark instead of reporting a time.
void flac_ours(benchmark::State& state) {
  const Audio& a = sound();
  const AudioFileType flac[] = {AudioFileType::Flac};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto written = ravlin::audio::write_audio_files(a, scratch().path(), "ours", flac);
    state.SetIterationTime(seconds_since(start));
    if (!written) {
      state.SkipWithError(describe(written.error()).c_str());
      return;
    }
  }
  const auto tested = testkit::run_tool("flac", {"-t", "-s", (scratch() / "ours.flac").string()});
  if (tested.exit_code != 0) state.SkipWithError(("flac -t refused our file: " + tested.output).c_str());
}

void flac_peer(benchmark::State& state) {
  (void)sound();
  // -f lets every iteration overwrite peer.flac from the previous one.
  const std::string in = (scratch() / "source.wav").string(), out = (scratch() / "peer.flac").string();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto run = testkit::run_tool("flac", {"-5", "-s", "-f", "-o", out, in});
    state.SetIterationTime(seconds_since(start));
    if (run.exit_code != 0) {
      state.SkipWithError(("flac failed: " + run.output).c_str());
      return;
    }
  }
}

// Each timed iteration covers reading the .ogg from disk, decoding it and writing
// ours-decoded.wav, the same work oggdec does. `bytes` keeps the PCM size from the last decode;
// for the 60 s source it must be 10,584,000 bytes.
void vorbis_ours(benchmark::State& state) {
  const fs::path& ogg = ogg_file();
  const AudioFileType wav[] = {AudioFileType::Wav};
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto audio = ravlin::audio::decode_ogg_vorbis(read_file(ogg));
    if (!audio) {
      state.SkipWithError(describe(audio.error()).c_str());
      return;
    }
    auto written = ravlin::audio::write_audio_files(*audio, scratch().path(), "ours-decoded", wav);
    state.SetIterationTime(seconds_since(start));
    if (!written) {
      state.SkipWithError(describe(written.error()).c_str());
      return;
    }
    bytes = audio->data.size();
  }
  if (bytes != sound().data.size()) state.SkipWithError("decoded length differs from the source");
}

void vorbis_peer(benchmark::State& state) {
  const std::string in = ogg_file().string(), out = (scratch() / "peer-decoded.wav").string();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto run = testkit::run_tool("oggdec", {"-Q", "-o", out, in});
    state.SetIterationTime(seconds_since(start));
    if (run.exit_code != 0) {
      state.SkipWithError(("oggdec failed: " + run.output).c_str());
      return;
    }
  }
  // The peer's WAV is compared only by file size with ours-decoded.wav, which vorbis_ours writes.
  if (fs::file_size(out) != fs::file_size(scratch() / "ours-decoded.wav") &&
      fs::exists(scratch() / "ours-decoded.wav"))
    state.SkipWithError("oggdec's WAV differs in length from ours");
}

}  // namespace

// UseManualTime makes each result the sum of the SetIterationTime values, not the loop's wall
// time.
BENCHMARK(flac_ours)->Name("flac_encode/60s/ours")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(flac_peer)->Name("flac_encode/60s/peer=flac -5")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(vorbis_ours)->Name("vorbis_decode/60s/ours")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(vorbis_peer)->Name("vorbis_decode/60s/peer=oggdec")->Unit(benchmark::kMillisecond)->UseManualTime();
