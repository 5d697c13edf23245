// Small hostile game files, each loaded in a child process of its own: the
// load must end (loaded, or failed with an error value) within 2 s of
// processor time (the child's and its children's: wall time on a loaded
// machine measures the machine) and 256 MB of peak memory (the child's peak
// resident memory: on POSIX ru_maxrss of a fork of this small test process,
// on Windows the peak working set of the test program started again).
// Sanitizer builds, and the Windows build under Wine, get more time.
// hostile_child.hpp says how the children run on each system.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kestrune/asset_preview.hpp"
#include "kestrune/decode_budget.hpp"
#include "kestrune/export.hpp"
#include "kestrune/game_loading.hpp"
#include "kestrune/wolf.hpp"
#include "hostile_child.hpp"
#ifndef _WIN32
#include "platform/child_process.hpp"
#include "ravlin/utils/buffered_writer.hpp"
#endif
#include "ravlin/app/message.hpp"
#include "ravlin/threads/channel.hpp"
#include "ravlin/utils/settings.hpp"
#include "testkit/hostile/hostile_files.hpp"
#include "testkit/sanitizer.hpp"
#include "testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace hostile = testkit::hostile;
using hostile_child::Outcome;
using hostile_child::peak_kib_so_far;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSanitizerFactor = 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int kSanitizerFactor = 8;
#else
constexpr int kSanitizerFactor = 1;
#endif
#else
constexpr int kSanitizerFactor = 1;
#endif

// The Windows build is compiled with -O1 and runs under Wine.
constexpr int kTimeFactor = std::max(kSanitizerFactor, testkit::kSlowdownFactor);
constexpr double kTimeLimitSeconds = 2.0 * kTimeFactor;
// Records naming one range: each header read fills a fresh 256-KiB buffer
// (and for a compressed range decodes a block into it). AddressSanitizer
// maps and unmaps that buffer every time (about 4 ms a record), so it reads
// fewer compressed ones. ThreadSanitizer also writes and then resets the
// buffer's shadow and checks every byte the decoder touches (10 ms a stored
// record, 30 ms a compressed one on a busy machine), so it reads 150 of
// each: still enough that reading the whole range for each record would
// take minutes. Under Wine the heap gives each such buffer fresh pages, and
// every first touch of a page costs about 20 us (0.5 us on Linux): 1.4 ms a
// stored record, 5 to 10 ms a compressed one on a busy machine, so it reads
// 150 of each too.
#if defined(_WIN32)
constexpr std::uint32_t kStoredRangeRecords = 150;
constexpr std::uint32_t kCompressedRangeRecords = 150;
#else
constexpr std::uint32_t kStoredRangeRecords = testkit::kThreadSanitizer ? 150 : 6'000;
constexpr std::uint32_t kCompressedRangeRecords = testkit::kThreadSanitizer ? 150 : 6'000 / kSanitizerFactor;
#endif
constexpr long kPeakLimitKiB = 256L * 1024 * kSanitizerFactor;
// ThreadSanitizer keeps two bytes of shadow per byte of memory, and its
// allocator keeps more: a buffer raises the peak about four times as much
// (one 8-MiB file at a time by 49 MB under it, four at once by 112-162 MB).
constexpr long kShadowMemoryFactor = testkit::kThreadSanitizer ? 5 : 1;
// A child still running after this long is ended and fails its case.
constexpr auto kKillAfter = std::chrono::seconds(20 * kSanitizerFactor);

// Loads the game of `container` as the program would; any result is fine.
int load_game(const fs::path& container, const fs::path& /*folder*/) {
  kestrune::GameAssetManager manager;
  (void)kestrune::load_files(manager, ravlin::utils::Settings{}, {container});
  return 0;
}

// Loads the game of `container`, which must succeed and list `listed`
// assets: 0 when it does.
int load_game_listing(const fs::path& container, std::size_t listed) {
  kestrune::GameAssetManager manager;
  if (const auto error = kestrune::load_files(manager, ravlin::utils::Settings{}, {container})) {
    std::fprintf(stderr, "load: %s\n", error->c_str());
    return 1;
  }
  return manager.asset_keys()->read()->size() == listed ? 0 : 2;
}

// Loads the game of `container`, which must list something, then previews
// every listed asset and exports them all into `folder`/out, as a user
// would, all charged to one decode budget of the least size the program's
// takes (whatever this machine's memory); any preview or export result is
// fine.
int load_preview_and_export(const fs::path& container, const fs::path& folder) {
  const auto budget = std::make_shared<kestrune::DecodeBudget>(kestrune::kLeastDecodeBudget);
  kestrune::GameAssetManager manager;
  ravlin::utils::Settings settings;
  settings.output_directory = folder / "out";
  if (const auto error = kestrune::load_files(manager, settings, {container})) {
    std::fprintf(stderr, "load: %s\n", error->c_str());
    return 1;
  }
  const std::uint64_t count = manager.asset_keys()->read()->size();
  if (count == 0) return 2;
  std::vector<ravlin::app::RowIndex> rows;
  auto [sender, receiver] = ravlin::threads::make_channel<ravlin::app::Message>();
  for (std::uint64_t row = 0; row < count; ++row) {
    kestrune::load_preview(manager, settings, sender, ravlin::app::RowIndex{row}, false, row, [] { return false; },
                           kestrune::default_preview_decoders(), budget);
    rows.push_back({row});
  }
  kestrune::export_assets(manager, settings, std::nullopt, manager.export_keys(rows), budget);
  return 0;
}

// The bucket count the texture-database mount reserves for `keys` records.
std::uint64_t bucket_count_for(std::size_t keys) {
  std::unordered_map<std::uint64_t, int> map;
  map.reserve(keys);
  return map.bucket_count();
}

// The two records the savers of concurrent_saves write.
ravlin::utils::Settings first_saved_record() {
  ravlin::utils::Settings first;
  first.volume = 11;
  return first;
}
ravlin::utils::Settings second_saved_record() {
  ravlin::utils::Settings second;
  second.volume = 22;
  second.far_clip = 20000;
  return second;
}

// A saver of concurrent_saves: 0 when `record` is saved into `path`.
int save_record(const fs::path& path, const ravlin::utils::Settings& record) {
  const auto saved = ravlin::utils::write_settings_file(path, record);
  if (!saved) std::fprintf(stderr, "save: %s\n", saved.error().message().c_str());
  return saved ? 0 : 1;
}

// Two saves of different records at once into `path`, `rounds` times, each
// save in a process of its own: the file must hold one of the two records
// every time. The rounds share the case's time limit (each puts two files
// on the disk).
int concurrent_saves(const fs::path& path, const fs::path& folder, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    const std::vector<int> codes =
        hostile_child::run_together({"save_first_record", "save_second_record"}, path, folder);
    if (codes != std::vector<int>{0, 0}) {
      std::fprintf(stderr, "round %d: the savers ended with %d and %d\n", round, codes[0], codes[1]);
      return 3;
    }
    const ravlin::utils::Settings read = ravlin::utils::read_settings_file(path);
    if (!(read == first_saved_record()) && !(read == second_saved_record())) return 4;
  }
  return 0;
}
// Each process start under Wine costs a few hundred milliseconds, more on a
// busy machine.
#ifdef _WIN32
constexpr int kSaveRounds = 3;
#else
constexpr int kSaveRounds = 16;
#endif

// ---- Decoded sizes on the preview and export paths: a game is loaded, then
// its row 0 previewed, or all its rows exported, as the program would.

// Load bits of the default settings and raw files (0x20).
constexpr std::uint32_t kWithRawFiles = 0x1f | 0x20;

ravlin::utils::Settings game_settings(std::uint32_t load_bits, const fs::path& export_root) {
  ravlin::utils::Settings settings;
  settings.load_settings = load_bits;
  settings.output_directory = export_root;
  return settings;
}

// 0 when the preview of row 0 (the entry's bytes with `raw`) ends Failed.
// Previews row 0 of `manager` into `sender` under a decode budget of the
// least size the program's takes, whatever this machine's memory.
void least_budget_preview(const kestrune::GameAssetManager& manager, const ravlin::utils::Settings& settings,
                          const ravlin::app::ResultSender& sender, bool raw) {
  kestrune::load_preview(manager, settings, sender, ravlin::app::RowIndex{0}, raw, 0, [] { return false; },
                         kestrune::default_preview_decoders(),
                         std::make_shared<kestrune::DecodeBudget>(kestrune::kLeastDecodeBudget));
}

int preview_fails(const fs::path& container, bool raw, std::uint32_t load_bits = 0x1f) {
  const ravlin::utils::Settings settings = game_settings(load_bits, container.parent_path() / "out");
  kestrune::GameAssetManager manager;
  if (kestrune::load_files(manager, settings, {container}) || manager.visible_count() != 1) return 1;
  auto [sender, receiver] = ravlin::threads::make_channel<ravlin::app::Message>();
  least_budget_preview(manager, settings, sender, raw);
  auto message = receiver.try_recv();
  if (!message) return 2;
  const auto* loaded = std::get_if<ravlin::app::Message::PreviewLoaded>(&message->value);
  return loaded != nullptr && std::holds_alternative<ravlin::app::PreviewFailed>(loaded->result) ? 0 : 3;
}

// Every shown row of `manager`.
std::vector<ravlin::app::RowIndex> every_row(const kestrune::GameAssetManager& manager) {
  std::vector<ravlin::app::RowIndex> rows(manager.visible_count());
  for (std::uint64_t r = 0; r < rows.size(); ++r) rows[r] = {r};
  return rows;
}

// 0 when exporting every row with a decode budget of `budget` bytes leaves
// every listed asset `expected` and raises the peak memory by at most
// `growth_limit_kib`.
int export_ends(const fs::path& container, kestrune::AssetStatus expected, std::uint32_t load_bits,
                std::uint64_t budget = kestrune::kLeastDecodeBudget, long growth_limit_kib = kPeakLimitKiB) {
  const ravlin::utils::Settings settings = game_settings(load_bits, container.parent_path() / "out");
  kestrune::GameAssetManager manager;
  if (kestrune::load_files(manager, settings, {container}) || manager.visible_count() == 0) return 1;
  const std::vector<ravlin::app::RowIndex> rows = every_row(manager);
  // The peak counts the buffers alive at once, not freed ones a heap keeps.
  hostile_child::return_large_buffers_at_once();
  const long peak_before = peak_kib_so_far();
  kestrune::export_assets(manager, settings, std::nullopt, manager.export_keys(rows),
                          std::make_shared<kestrune::DecodeBudget>(budget));
  if (peak_kib_so_far() - peak_before > growth_limit_kib) return 3;
  const auto keys = manager.asset_keys()->read();
  const auto assets = manager.asset_map()->read();
  for (const std::uint64_t key : *keys) {
    if (assets->at(key).status.load() != expected) return 2;
  }
  return 0;
}

// 0 when exporting every row `rounds` times, with one decode budget of
// `budget` bytes, leaves every listed asset Exported each time and raises
// the peak memory by at most `growth_limit_kib`.
int export_rounds_all_exported(const fs::path& container, int rounds, std::uint64_t budget, long growth_limit_kib) {
  const ravlin::utils::Settings settings = game_settings(kWithRawFiles, container.parent_path() / "out");
  kestrune::GameAssetManager manager;
  if (kestrune::load_files(manager, settings, {container}) || manager.visible_count() == 0) return 1;
  const std::vector<ravlin::app::RowIndex> rows = every_row(manager);
  hostile_child::return_large_buffers_at_once();
  const long peak_before = peak_kib_so_far();
  const auto shared = std::make_shared<kestrune::DecodeBudget>(budget);
  for (int round = 0; round < rounds; ++round) {
    kestrune::export_assets(manager, settings, std::nullopt, manager.export_keys(rows), shared);
    const auto keys = manager.asset_keys()->read();
    const auto assets = manager.asset_map()->read();
    for (const std::uint64_t key : *keys) {
      if (assets->at(key).status.load() != kestrune::AssetStatus::Exported) return 2;
    }
  }
  if (peak_kib_so_far() - peak_before > growth_limit_kib) return 3;
  return 0;
}

// 0 when three raw previews of rows 0, 1 and 2, each asked for twice,
// running during an export of every row, all with one decode budget of
// `budget` bytes, raise the peak memory by at most `growth_limit_kib`.
// The previews' results are dropped as they arrive, as a newer click drops
// an older one.
int previews_during_export_stay_within(const fs::path& container, std::uint64_t budget, long growth_limit_kib) {
  const ravlin::utils::Settings settings = game_settings(kWithRawFiles, container.parent_path() / "out");
  kestrune::GameAssetManager manager;
  if (kestrune::load_files(manager, settings, {container}) || manager.visible_count() < 3) return 1;
  const std::vector<ravlin::app::RowIndex> rows = every_row(manager);
  hostile_child::return_large_buffers_at_once();
  const long peak_before = peak_kib_so_far();
  const auto shared = std::make_shared<kestrune::DecodeBudget>(budget);
  auto [sender, receiver] = ravlin::threads::make_channel<ravlin::app::Message>();
  std::atomic<int> raw_previews{0};
  std::thread drain([&, receiver = std::move(receiver)]() mutable {
    while (auto message = receiver.recv()) {
      if (const auto* loaded = std::get_if<ravlin::app::Message::PreviewLoaded>(&message->value)) {
        if (std::holds_alternative<ravlin::app::PreviewRaw>(loaded->result)) ++raw_previews;
      }
    }
  });
  std::vector<std::thread> previews;
  for (std::uint64_t row = 0; row < 3; ++row) {
    previews.emplace_back([&, row, sender = sender] {
      for (int again = 0; again < 2; ++again) {
        kestrune::load_preview(manager, settings, sender, ravlin::app::RowIndex{row}, true, row, [] { return false; },
                               kestrune::default_preview_decoders(), shared);
      }
    });
  }
  kestrune::export_assets(manager, settings, std::nullopt, manager.export_keys(rows), shared);
  for (std::thread& preview : previews) preview.join();
  { const auto closing = std::move(sender); }
  drain.join();
  if (peak_kib_so_far() - peak_before > growth_limit_kib) return 3;
  if (raw_previews.load() != 6) return 4;
  const auto keys = manager.asset_keys()->read();
  const auto assets = manager.asset_map()->read();
  for (const std::uint64_t key : *keys) {
    if (assets->at(key).status.load() != kestrune::AssetStatus::Exported) return 2;
  }
  return 0;
}

// A sound of 255 silent channels in one-byte packets (about 10 KB) whose
// packets could decode to gigabytes is refused before it is decoded, by the
// preview (`preview`) or the export: within 0.2 s of processor time and
// 64 MB of peak memory, the load not counted. 0 when it is.
int vorbis_refused_at_once(const fs::path& container, const fs::path& folder, bool preview) {
  const ravlin::utils::Settings settings = game_settings(0x1f, folder / "out");
  kestrune::GameAssetManager manager;
  if (kestrune::load_files(manager, settings, {container}) || manager.visible_count() != 1) return 1;
  const double cpu_before = hostile_child::cpu_seconds_so_far();
  const long peak_before = peak_kib_so_far();
  bool refused = false;
  if (preview) {
    auto [sender, receiver] = ravlin::threads::make_channel<ravlin::app::Message>();
    least_budget_preview(manager, settings, sender, false);
    const auto message = receiver.try_recv();
    const auto* loaded = message ? std::get_if<ravlin::app::Message::PreviewLoaded>(&message->value) : nullptr;
    refused = loaded != nullptr && std::holds_alternative<ravlin::app::PreviewFailed>(loaded->result);
  } else {
    kestrune::export_assets(manager, settings, std::nullopt, manager.export_keys({ravlin::app::RowIndex{0}}),
                            std::make_shared<kestrune::DecodeBudget>(kestrune::kLeastDecodeBudget));
    const auto keys = manager.asset_keys()->read();
    refused = manager.asset_map()->read()->at(keys->at(0)).status.load() == kestrune::AssetStatus::Error;
  }
  const double cpu = hostile_child::cpu_seconds_so_far() - cpu_before;
  const long grown_kib = peak_kib_so_far() - peak_before;
  std::fprintf(stderr, "%s: %.3f s processor, peak grew %.1f MB\n", preview ? "preview" : "export", cpu,
               grown_kib / 1024.0);
  if (!refused) return 2;
  if (cpu > 0.2 * kTimeFactor) return 3;
  if (grown_kib > 64L * 1024 * kShadowMemoryFactor) return 4;
  return 0;
}

// 0 when raw previews of rows 0, 1 and 2, clicked before and again during
// an export of every row, all charging `budget`, raise the peak memory by at
// most `growth_limit_kib`, and every row exports. The results are kept as
// the program keeps them: the newest click's result stays shown until the
// next result replaces it, a superseded one is dropped when it arrives.
int clicked_previews_during_export_stay_within(const fs::path& container,
                                               const std::shared_ptr<kestrune::DecodeBudget>& budget,
                                               long growth_limit_kib) {
  const ravlin::utils::Settings settings = game_settings(kWithRawFiles, container.parent_path() / "out");
  kestrune::GameAssetManager manager;
  if (kestrune::load_files(manager, settings, {container}) || manager.visible_count() < 3) return 1;
  const std::vector<ravlin::app::RowIndex> rows = every_row(manager);
  std::atomic<std::uint64_t> newest{0};  // the counter of the newest click
  // Freed buffers go back to the system at once: the peak measures the
  // buffers alive at once, not freed ones a thread's heap keeps.
  hostile_child::return_large_buffers_at_once();
  const long peak_before = peak_kib_so_far();
  auto [sender, receiver] = ravlin::threads::make_channel<ravlin::app::Message>();
  std::atomic<int> shown_raw{0};
  std::thread screen([&, receiver = std::move(receiver)]() mutable {
    std::optional<ravlin::app::Message> shown;
    while (auto message = receiver.recv()) {
      const auto* loaded = std::get_if<ravlin::app::Message::PreviewLoaded>(&message->value);
      if (loaded == nullptr || loaded->counter != newest.load()) continue;  // superseded: dropped
      if (std::holds_alternative<ravlin::app::PreviewRaw>(loaded->result)) ++shown_raw;
      shown = std::move(message);
    }
  });
  // Rows 0, 1 and 2 clicked at once, each preview loading on a thread of
  // its own.
  const auto click_three = [&] {
    std::vector<std::thread> clicks;
    for (std::uint64_t row = 0; row < 3; ++row) {
      clicks.emplace_back([&, row, sender = sender] {
        const std::uint64_t counter = ++newest;
        kestrune::load_preview(manager, settings, sender, ravlin::app::RowIndex{row}, true, counter,
                               [&newest, counter] { return newest.load() != counter; },
                               kestrune::default_preview_decoders(), budget);
      });
    }
    return clicks;
  };
  // One is shown when Export All starts; three more clicks come during it.
  for (std::thread& click : click_three()) click.join();
  std::vector<std::thread> clicks = click_three();
  kestrune::export_assets(manager, settings, std::nullopt, manager.export_keys(rows), budget);
  for (std::thread& click : clicks) click.join();
  { const auto closing = std::move(sender); }
  screen.join();
  const long grown_kib = peak_kib_so_far() - peak_before;
  std::fprintf(stderr, "peak grew %.1f MB (budget %.1f MB)\n", grown_kib / 1024.0,
               static_cast<double>(budget->capacity()) / (1 << 20));
  if (grown_kib > growth_limit_kib) return 3;
  if (shown_raw.load() == 0) return 4;
  const auto keys = manager.asset_keys()->read();
  const auto assets = manager.asset_map()->read();
  for (const std::uint64_t key : *keys) {
    if (assets->at(key).status.load() != kestrune::AssetStatus::Exported) return 2;
  }
  return 0;
}


// A case run in a child process of its own.
struct HostileCase {
  const char* name;
  // Writes the case's files under the folder (in this process) and gives
  // the container the child loads.
  std::function<fs::path(const fs::path& folder)> write;
  // What the child runs.
  hostile_child::Body run;
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

// Work on the load, preview and export paths bounded by the file's bytes:
// one stored range or declaration named many times, one count multiplied by
// another.
std::vector<HostileCase> bounded_work_cases() {
  return {
      {"skeleton_of_1_gib_named_by_8_models",  // ~1 MB inflating to 1 GiB: load, preview and export
       [](const fs::path& f) {
         fs::create_directories(f / "virtualtextures");  // the load mounts its page files (none)
         return hostile::skeleton_named_by_models(f, std::size_t{1} << 30, 8);
       },
       load_preview_and_export},
      {"sound_of_10000_records",  // a valid sound whose header is 240 KB: loads and is listed
       [](const fs::path& f) { return hostile::sound_of_many_records(f, 10'000); },
       [](const fs::path& c, const fs::path&) { return load_game_listing(c, 1); }},
      {"sound_claiming_4g_records",  // ~1 MB inflating to 1 GiB, the header claiming 2^32 - 1 records
       [](const fs::path& f) { return hostile::sound_claiming_records(f, 0xFFFF'FFFFu, std::size_t{1} << 30); },
       load_game},
      {"model_of_20000_empty_ranges",  // 100,000 faces on 3 vertices, 20,000 names: preview and export
       [](const fs::path& f) { return hostile::model_of_many_empty_ranges(f, 100'000, 20'000); },
       load_preview_and_export},
      {"model_of_a_fan_of_60000_faces_under_20000_names",  // the names would copy 10^9 faces
       // Refused under the least budget once the new meshes counted so
       // far pass it, before any of them is built.
       [](const fs::path& f) { return hostile::model_of_fan_named_per_vertex(f, 60'000, 20'000); },
       load_preview_and_export},
      {"world_of_200_entities_naming_one_declaration",  // a 64 MiB declaration: preview and export
       [](const fs::path& f) { return hostile::world_of_one_declaration(f, 200, std::size_t{64} << 20); },
       load_preview_and_export},
      {"world_of_200_declarations_read_one_at_a_time",
       // 50 MiB of declarations in all, past a budget of 8 MiB (the
       // least budget of 512 MiB is passed the same way by 200 of 4 MiB): each
       // gives its bytes back once its model name is read, so the world
       // exports, holding one at a time.
       [](const fs::path& f) { return hostile::world_of_many_declarations(f, 200, std::size_t{256} << 10); },
       [](const fs::path& c, const fs::path&) {
         return export_ends(c, kestrune::AssetStatus::Exported, 0x1f, std::uint64_t{8} << 20,
                            16 * 1024 * kShadowMemoryFactor);
       }},
  };
}

std::vector<HostileCase> load_cases() {
  return {
      {"amplified_index",  // 1.2 MB: a 600 KB name in 26,000 stream records
       [](const fs::path& f) { return hostile::amplified_index(f, 600'000, 26'000); }, load_game},
      {"amplified_resources",  // 0.8 MB: 2,800 records naming one 400 KB string
       [](const fs::path& f) { return hostile::amplified_resources(f, 400'000, 2'800); }, load_game},
      {"sound_records_of_one_entry",  // 8 MiB of sound data named by 16,000 stream records (0.4 MB)
       [](const fs::path& f) { return hostile::sound_records_of_one_entry(f, std::size_t{8} << 20, 16'000); },
       load_game},
      {"stored_images_of_one_range",  // 8 MiB stored once, named by 6,000 image records
       [](const fs::path& f) {
         return hostile::stored_images_of_one_range(f, std::size_t{8} << 20, kStoredRangeRecords);
       },
       load_game},
      {"oodle_images_of_one_range",  // 8 MiB Kraken stream stored once, named by 6,000 image records
       [](const fs::path& f) {
         return hostile::oodle_images_of_one_range(f, std::size_t{8} << 20, kCompressedRangeRecords);
       },
       load_game},
      {"deflated_images_of_one_range",  // 8 MiB deflated once, named by 6,000 image records
       [](const fs::path& f) {
         return hostile::deflated_images_of_one_range(f, std::size_t{8} << 20, kCompressedRangeRecords);
       },
       load_game},
      {"fill_stream_bomb_one_entry",  // ~100 KB claiming 4.3 GB of output
       [](const fs::path& f) { return hostile::fill_stream_bomb(f, 16'500, 1); }, load_game},
      {"fill_stream_bomb_four_entries",
       [](const fs::path& f) { return hostile::fill_stream_bomb(f, 16'500, 4); }, load_game},
      {"skeleton_named_by_many_models",  // a skeleton inflating to 16 MiB, 64 models
       [](const fs::path& f) { return hostile::skeleton_named_by_models(f, std::size_t{16} << 20, 64); }, load_game},
      {"flooded_texture_database",  // 1.6 MB: 100,000 keys aimed at one bucket
       [](const fs::path& f) { return hostile::flooded_texture_database(f, 100'000, bucket_count_for(100'000)); },
       load_game},
#ifndef _WIN32
      {"fifo_texture_database", [](const fs::path& f) { return hostile::fifo_texture_database(f); }, load_game},
      {"fifo_page_file", [](const fs::path& f) { return hostile::fifo_page_file(f); }, load_game},
      {"texture_database_linked_to_dev_urandom",
       [](const fs::path& f) { return hostile::device_texture_database(f, "/dev/urandom"); }, load_game},
#endif
      {"two_concurrent_settings_saves",  // 16 rounds (3 under Wine); every result one of the two records
       [](const fs::path& f) { return f / "kestrune.dat"; },
       [](const fs::path& c, const fs::path& f) { return concurrent_saves(c, f, kSaveRounds); }},
      // ---- decoded sizes on the preview and export paths
      {"streamed_mip_claiming_1_gib_preview",  // 24 KB of fill quanta in a texture database
       [](const fs::path& f) { return hostile::streamed_mip_bomb(f, 1u << 30); },
       [](const fs::path& c, const fs::path&) { return preview_fails(c, false); }},
      {"streamed_mip_claiming_1_gib_export",
       [](const fs::path& f) { return hostile::streamed_mip_bomb(f, 1u << 30); },
       [](const fs::path& c, const fs::path&) { return export_ends(c, kestrune::AssetStatus::Error, 0x1f); }},
      {"resource_mip_claiming_1_gib_preview",  // the same 24 KB kept in the image resource
       [](const fs::path& f) { return hostile::resource_mip_bomb(f, 1u << 30); },
       [](const fs::path& c, const fs::path&) { return preview_fails(c, false); }},
      {"wbp_plane_of_16384_squared_preview",  // an empty payload: 512 MiB of two-channel pixels
       [](const fs::path& f) { return hostile::wbp_plane_bomb(f, 16384); },
       [](const fs::path& c, const fs::path&) { return preview_fails(c, false); }},
      {"wbp_plane_of_16384_squared_export",
       [](const fs::path& f) { return hostile::wbp_plane_bomb(f, 16384); },
       [](const fs::path& c, const fs::path&) { return export_ends(c, kestrune::AssetStatus::Error, 0x1f); }},
      {"vorbis_of_one_byte_packets_preview",  // 255 channels, 5,100 packets of one byte (11 KB)
       [](const fs::path& f) { return hostile::vorbis_packet_bomb(f, 255, 5'100); },
       [](const fs::path& c, const fs::path&) { return preview_fails(c, false); }},
      {"compfile_claiming_1_gib_export",  // 24 KB of fill quanta in a compfile payload
       [](const fs::path& f) { return hostile::compfile_bomb(f, std::uint64_t{1} << 30); },
       [](const fs::path& c, const fs::path&) { return export_ends(c, kestrune::AssetStatus::Error, kWithRawFiles); }},
      {"raw_entry_of_768_mib_preview",  // under the entry size limit of a preview, over its budget
       [](const fs::path& f) { return hostile::oodle_raw_files(f, 1, std::uint64_t{768} << 20); },
       [](const fs::path& c, const fs::path&) { return preview_fails(c, true, kWithRawFiles); }},
      {"four_deflated_files_of_3_mib_under_a_budget_of_two",
       // 7 MiB holds two of them at once, not three: exported together, the
       // others wait, and all four export in every round.
       [](const fs::path& f) { return hostile::deflated_raw_files(f, 4, std::uint64_t{3} << 20); },
       [](const fs::path& c, const fs::path&) {
         return export_rounds_all_exported(c, 4, std::uint64_t{7} << 20, (7 + 8) * 1024 * kShadowMemoryFactor);
       }},
      {"three_raw_previews_during_an_export_share_its_budget",
       // Six files of 2 MiB (a raw preview holds its entry, once) under one
       // budget of 6 MiB for all of them.
       [](const fs::path& f) { return hostile::deflated_raw_files(f, 6, std::uint64_t{2} << 20); },
       [](const fs::path& c, const fs::path&) {
         return previews_during_export_stay_within(c, std::uint64_t{6} << 20, (6 + 8) * 1024 * kShadowMemoryFactor);
       }},
      {"four_raw_files_of_8_mib_share_one_export_budget",
       // A budget of 12 MiB holds one file at a time: the export's peak
       // grows by one file (and its writer), not by the four at once.
       [](const fs::path& f) { return hostile::oodle_raw_files(f, 4, std::uint64_t{8} << 20); },
       [](const fs::path& c, const fs::path&) {
         return export_ends(c, kestrune::AssetStatus::Exported, kWithRawFiles, std::uint64_t{12} << 20,
                            13 * 1024 * kShadowMemoryFactor);
       }},
  };
}

const std::vector<HostileCase>& cases() {
  static const std::vector<HostileCase> all = [] {
    std::vector<HostileCase> list = load_cases();
    for (HostileCase& c : bounded_work_cases()) list.push_back(std::move(c));
    return list;
  }();
  return all;
}

// A game of six raw files of 16 MiB under a budget of 64 MiB, for
// RawPreviewsDuringExportAll below.
constexpr std::uint64_t kClickedFile = std::uint64_t{16} << 20;
constexpr std::uint64_t kClickedBudget = 4 * kClickedFile;

// The children of the other tests below, and the savers of concurrent_saves
// (which that case starts itself).
const std::vector<HostileCase>& other_children() {
  static const std::vector<HostileCase> all = {
      {"vorbis_refused_by_the_preview",
       [](const fs::path& f) { return hostile::vorbis_packet_bomb(f, 255, 5'100); },
       [](const fs::path& c, const fs::path& f) { return vorbis_refused_at_once(c, f, true); }},
      {"vorbis_refused_by_the_export",
       [](const fs::path& f) { return hostile::vorbis_packet_bomb(f, 255, 5'100); },
       [](const fs::path& c, const fs::path& f) { return vorbis_refused_at_once(c, f, false); }},
      {"raw_previews_during_export_all",
       [](const fs::path& f) { return hostile::oodle_raw_files(f, 6, kClickedFile); },
       [](const fs::path& c, const fs::path&) {
         constexpr long kLimitKiB = static_cast<long>((kClickedBudget + kClickedFile + kClickedFile / 2) >> 10);
         return clicked_previews_during_export_stay_within(
             c, std::make_shared<kestrune::DecodeBudget>(kClickedBudget), kLimitKiB * kShadowMemoryFactor);
       }},
      {"save_first_record", nullptr,
       [](const fs::path& c, const fs::path&) { return save_record(c, first_saved_record()); }},
      {"save_second_record", nullptr,
       [](const fs::path& c, const fs::path&) { return save_record(c, second_saved_record()); }},
  };
  return all;
}

// A child the tests run: its case, the test that reads its outcome (suite
// and name) and its limits.
struct ScheduledChild {
  const HostileCase* child;
  std::string test;
  hostile_child::Limits limits;
};

// Every child the tests read, the longest first so that lanes run side by
// side end together: the other tests' children (the raw previews during
// Export All take longest), then the cases from the last (the bounded work
// weighs most).
std::vector<ScheduledChild> scheduled_children() {
  const hostile_child::Limits limits{kTimeLimitSeconds, kPeakLimitKiB, kKillAfter};
  std::vector<ScheduledChild> all;
  for (const HostileCase& c : other_children()) {
    const std::string name = c.name;
    if (name.starts_with("vorbis_")) {
      all.push_back({&c, "VorbisOfOneBytePackets.RefusedAtOnceByPreviewAndExport", limits});
    } else if (name == "raw_previews_during_export_all") {
      // Several seconds of work, longer on a busy machine: bounded by the
      // wall time alone.
      const auto kill_after = 3 * kKillAfter;
      all.push_back({&c, "RawPreviewsDuringExportAll.StayWithinTheBudgetAndOneAndAHalfFiles",
                     {static_cast<double>(kill_after.count()), kPeakLimitKiB, kill_after}});
    }
  }
  for (auto c = cases().rbegin(); c != cases().rend(); ++c) {
    all.push_back({&*c, std::string("Files/Hostile.EndsCleanlyWithinTimeAndMemory/") + c->name, limits});
  }
  return all;
}

// Whether the test named `test` ("Suite.Name") runs in this process.
bool test_runs(const std::string& test) {
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const ::testing::TestInfo& info = *suite.GetTestInfo(t);
      if (info.should_run() && std::string(suite.name()) + "." + info.name() == test) return true;
    }
  }
  return false;
}

// The outcome of child `name`. At the first call, every child a test of
// this run reads is run, hostile_child::lanes() at a time, each in a fresh
// folder that goes once it has ended.
const Outcome& outcome_of(const std::string& name) {
  static const std::map<std::string, Outcome> outcomes = [] {
    std::vector<ScheduledChild> selected;
    for (ScheduledChild& c : scheduled_children()) {
      if (test_runs(c.test)) selected.push_back(std::move(c));
    }
    std::map<std::string, Outcome> results;
    std::mutex results_mutex;
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
      for (std::size_t i = next++; i < selected.size(); i = next++) {
        const ScheduledChild& c = selected[i];
        Outcome outcome;
        try {
          testkit::TempDir folder("kestrune-hostile");
          const fs::path container = c.child->write(folder.path());
          outcome = hostile_child::run_in_child(c.child->name, container, folder.path(), c.limits);
        } catch (const std::exception& error) {
          outcome.how = std::string("never ran: ") + error.what();
        }
        const std::lock_guard lock(results_mutex);
        results[c.child->name] = std::move(outcome);
      }
    };
    const unsigned lanes = std::min<std::size_t>(hostile_child::lanes(), selected.size());
    if (lanes <= 1) {
      work();
    } else {
      std::vector<std::thread> threads;
      for (unsigned lane = 0; lane < lanes; ++lane) threads.emplace_back(work);
      for (std::thread& thread : threads) thread.join();
    }
    return results;
  }();
  static const Outcome missing{.how = "was not run"};
  const auto found = outcomes.find(name);
  return found != outcomes.end() ? found->second : missing;
}

// Checks that the child `name` ended by itself with status 0, naming it.
void expect_clean_end(const std::string& name, const Outcome& outcome) {
  EXPECT_TRUE(outcome.exited) << name << ": the child " << outcome.how << " (after " << outcome.seconds
                              << " s)";
  EXPECT_EQ(outcome.code, 0) << name;
}

class Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, EndsCleanlyWithinTimeAndMemory) {
  const Outcome& outcome = outcome_of(GetParam().name);
  expect_clean_end(GetParam().name, outcome);
  EXPECT_LE(outcome.cpu_seconds, kTimeLimitSeconds) << GetParam().name;
  EXPECT_LE(outcome.peak_kib, kPeakLimitKiB) << GetParam().name;
  std::printf("%s: %.2f s processor, %.2f s wall, peak %.1f MB\n", GetParam().name, outcome.cpu_seconds,
              outcome.seconds, outcome.peak_kib / 1024.0);
}

INSTANTIATE_TEST_SUITE_P(Files, Hostile, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// A sound of 255 silent channels in one-byte packets (about 10 KB) whose
// packets could decode to gigabytes is refused before it is decoded, by the
// preview as by the export (vorbis_refused_at_once).
TEST(VorbisOfOneBytePackets, RefusedAtOnceByPreviewAndExport) {
  for (const std::string name : {"vorbis_refused_by_the_preview", "vorbis_refused_by_the_export"}) {
    expect_clean_end(name, outcome_of(name));
  }
}

// A game of six raw files of text (Oodle streams of fill quanta, a few
// bytes per 256 KiB). Three raw previews shown before and clicked during
// Export All hold a file each while they run (its text is its bytes), and
// the shown one keeps its file while the export goes on: charged to the
// one budget with the export, the peak stays within the budget and one and
// a half files more (a job may go on past the budget by one file when
// every other waits or only keeps a result); uncharged, the shown result
// came on top of a full budget. Scaled: files of 16 MiB under
// 64 MiB, as 128 MiB under the least budget of 512 MiB (whose bound would be
// 704 MiB, within 256 MB more); the speed of this work is that of first
// touching fresh pages.
TEST(RawPreviewsDuringExportAll, StayWithinTheBudgetAndOneAndAHalfFiles) {
  const Outcome& outcome = outcome_of("raw_previews_during_export_all");
  expect_clean_end("raw_previews_during_export_all", outcome);
  std::printf("raw previews during Export All: %.2f s processor, %.2f s wall, peak %.1f MB\n",
              outcome.cpu_seconds, outcome.seconds, outcome.peak_kib / 1024.0);
}

// Asset keys come from names the archive's maker chose, so a maker can
// search offline for names whose keys are equal modulo the map's bucket
// count. Keys that are all multiples of it must still spread over the
// buckets: under an identity hash they would all share bucket 0 and every
// insert would walk the whole chain.
TEST(AssetMapKeys, MultiplesOfTheBucketCountSpreadOut) {
  constexpr std::size_t kKeys = 20'000;
  kestrune::AssetMap assets;
  assets.reserve(kKeys);
  const std::uint64_t buckets = assets.bucket_count();
  for (std::uint64_t i = 1; i <= kKeys; ++i) assets.emplace(i * buckets, kestrune::Asset{});
  ASSERT_EQ(assets.bucket_count(), buckets);
  std::size_t fullest = 0;
  for (std::size_t b = 0; b < assets.bucket_count(); ++b) fullest = std::max(fullest, assets.bucket_size(b));
  // A well-mixed load factor below 1 puts at most a handful in any bucket.
  EXPECT_LE(fullest, 16u);
}

#ifndef _WIN32
// A helper started while a file is open for writing holds only its channel
// and the standard streams: the writer's descriptor is close-on-exec, and
// the child closes every descriptor above 2 before it starts.
TEST(HelperDescriptors, OnlyTheChannelAndStandardStreams) {
  testkit::TempDir folder("kestrune-hostile");
  auto writer = ravlin::utils::BufferedFileWriter::create(folder / "export.bin");
  ASSERT_TRUE(writer);
  std::error_code error;
  auto child = platform::ChildProcess::start("/bin/sh", {"-c", "ls /proc/$$/fd"}, error);
  ASSERT_TRUE(child) << error.message();
  std::string listing;
  std::uint8_t byte = 0;
  while (child->read_exact({&byte, 1}, std::chrono::seconds(5))) listing.push_back(static_cast<char>(byte));
  EXPECT_EQ(child->finish(std::chrono::seconds(5)), 0);
  EXPECT_EQ(listing, "0\n1\n2\n");
  ASSERT_TRUE(writer->finish());
}
#endif

}  // namespace

hostile_child::Body hostile_child::find_body(std::string_view name) {
  for (const std::vector<HostileCase>* list : {&cases(), &other_children()}) {
    for (const HostileCase& c : *list) {
      if (name == c.name) return c.run;
    }
  }
  return nullptr;
}
