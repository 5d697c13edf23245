// The main road at the size of a whole game: loading synthetic games of both
// styles, sorting and drawing rows (one keystroke's search is timed in
// bench/asset_table, against one thread scanning the same prepared names).
//
// The game size is KESTRUNE_BENCH_ENTRIES (default 500,000 resources-style
// entries; the index-style game has two fifths of that). Entries are coded
// as the games code them: index-style data raw deflate, resources-style
// images and animations Kraken, models Leviathan; each probed entry carries
// a few KiB of body after its header.
//
// The resources-style load is paired with its floor, the work no load can
// skip, run on the same worker pool: every container byte read once into
// memory, every container table walked, every header the load probes
// decoded (the same header-only Oodle decode) and every name hashed. The
// floor's files are read once untimed first, so both read from the page
// cache. The load is also run at twice and four times the entries; the
// summary after the run prints, one line per figure: the load's wall time,
// CPU time and cores busy, the floor and the load/floor ratio, the heap
// bytes per listed entry, and the time per entry at each size against the
// first. Each load fails unless it lists every entry it should.
//
// A first load is timed too: the same load in a fresh process (this program
// started again for it, the files already in the page cache from the
// timed loads), seven processes at each size, the median at the game size
// printed against the floor as first_load_vs_floor. Those processes also
// give the peak resident memory per listed entry: the process's resident
// peak during the load minus its resident size just before it, over the
// entries listed (peak_rss_per_listed_entry), and the first loads' time per
// entry at each size against the first. Every size is measured in the same
// state: its files written through to the disk before any load (no
// write-back of a larger game runs during its loads) and read again just
// before each load (so that every load finds them in the page cache), and
// the same number of processes. The machine's load changes over the minutes
// between the sizes, so the first loads at a larger size follow as many at
// the game size (whose game is kept), and its time per entry is set against
// those: both sides of the ratio come from the same minutes.
//
// With KESTRUNE_BENCH_WRITE_GAME set to a folder, the program only writes
// the resources-style game of the game size there, for bench-load-game
// (bench/windows_parity).
//
// Pairs: the sort with precomputed keys against a stable sort that builds
// both display names in every comparison; asset_row under its locks while
// an export-like reader holds the asset map, against building the same row
// without any lock.
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.hpp"
#include "kestrune/asset_list.hpp"
#include "kestrune/asset_names.hpp"
#include "kestrune/catalog_order.hpp"
#include "kestrune/game_loading.hpp"
#include "kestrune/resources_container.hpp"
#include "kestrune/wolf.hpp"
#include "ravlin/utils/xxh3.hpp"
#include "ravlin/threads/worker_pool.hpp"
#include "platform/file.hpp"
#include "platform/system.hpp"
#include "testkit/catalog/asset_headers.hpp"
#include "testkit/catalog/containers.hpp"
#include "testkit/oodle/kraken_writer.hpp"
#include "testkit/oodle/leviathan_writer.hpp"
#include "testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace tk = testkit::catalog;
using namespace kestrune;

std::size_t entry_count() {
  if (const char* text = std::getenv("KESTRUNE_BENCH_ENTRIES")) return std::strtoull(text, nullptr, 10);
  return 500'000;
}

constexpr std::size_t kContainers = 5;

std::string area(std::size_t i) { return "area_" + std::to_string(i % 97) + "/"; }

// A line of /proc/self/status in bytes (Linux), 0 elsewhere: "VmHWM:" is the
// peak resident memory, "VmRSS:" the current one.
double status_bytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::strtod(line.c_str() + field.size(), nullptr) * 1024.0;
  }
  return 0.0;
}

// Starts a new peak: the setup's own memory does not count.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// CPU seconds of every thread of the process so far.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Minor page faults of the process so far (first touches of fresh memory).
double page_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_minflt);
}

// Heap bytes in use (glibc's count of allocated bytes, with the large
// blocks it maps on their own).
double heap_bytes() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

struct SyntheticGame {
  testkit::TempDir dir{"kestrune-bench"};
  std::vector<fs::path> opened;
  std::vector<fs::path> read;  // every file a load reads entries from
  std::size_t listed = 0;      // the assets a load with default settings lists
};

// A header followed by `body` bytes of texel-like data (runs and ramps, so
// the coders find matches and skewed literals).
tk::ByteVec with_body(tk::ByteVec header, std::size_t body) {
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < body; ++i) {
    state = state * 1664525u + 1013904223u;
    header.push_back(static_cast<std::uint8_t>((i / 16) * 3 + ((state >> 28) & 3)));
  }
  return header;
}

// Waits until the file's bytes are on the disk, so that the system does not
// write them back while a load is timed.
void write_through(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool written = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!written) throw std::runtime_error("could not write through: " + path.string());
}

// Reads every file a load of the game reads, untimed, so that a timed load
// finds them in the page cache: the system may have written out pages that
// were not read for a while (the games are built, and the loads of a larger
// game take longer, so more of it would be read from the disk again).
void into_page_cache(const SyntheticGame& game) {
  static std::vector<char> buffer(std::size_t{8} << 20);
  for (const fs::path& path : game.read) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("could not read: " + path.string());
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
  }
}

// A resources entry whose data is one Oodle stream (code 2).
tk::ResourcesEntryDescription oodle_coded(std::string type, std::string name, const tk::ByteVec& data,
                                          const tk::ByteVec& stream) {
  tk::ResourcesEntryDescription entry_description = tk::ResourcesEntryDescription::plain(type, name, {});
  entry_description.stored = stream;
  entry_description.uncompressed_size = data.size();
  entry_description.compression = 2;
  return entry_description;
}

// A resources-style game of n entries: images, materials, static models,
// animations, map entity files and skeletons, spread over five containers.
// The game of the game size is kept for the whole run and one game of
// another size beside it (the largest takes some GiB of disk): asking for a
// third size deletes the other one.
// Writes the game into `root`/game: fills the game's files and listed count.
void write_resources_game(const fs::path& root, std::size_t n, SyntheticGame& g) {
  {
    tk::GameFolder folder(root / "game", tk::GameFolder::Style::Resources);
    const tk::ByteVec image = with_body(tk::resources_image_header(0x0D, 1024, 512), 1024);
    const tk::ByteVec model = with_body(tk::resources_static_model_header(44, 0, 2, 6), 512);
    const tk::ByteVec anim = with_body(tk::resources_animation_header("s.md6skl", "x", 60, 30), 512);
    const tk::ByteVec image_kraken = testkit::oodle::kraken_stream(image);
    const tk::ByteVec model_leviathan = testkit::oodle::leviathan_stream(model);
    const tk::ByteVec anim_kraken = testkit::oodle::kraken_stream(anim);
    for (std::size_t c = 0; c < kContainers; ++c) {
      tk::ResourcesContainer container;
      for (std::size_t i = c; i < n; i += kContainers) {
        const std::string stem = area(i) + "object_" + std::to_string(i);
        switch (i % 20) {
          case 0: case 1: case 2: case 3: case 4: case 5: case 6:
            container.entries.push_back(oodle_coded("image", "textures/" + stem + "_d.tga", image, image_kraken));
            break;
          case 7: case 8: case 9: case 10: case 11:
            container.entries.push_back(
                tk::ResourcesEntryDescription::plain("material", "generated/decls/material/" + stem + ".decl", {1}));
            break;
          case 12: case 13: case 14: {
            auto entry_description = oodle_coded("model", "models/" + stem + ".lwo", model, model_leviathan);
            entry_description.version = 44;
            container.entries.push_back(std::move(entry_description));
            break;
          }
          case 15: case 16:
            container.entries.push_back(oodle_coded("anim", "anim/" + stem + ".md6anim", anim, anim_kraken));
            break;
          case 17: case 18:
            container.entries.push_back(
                tk::ResourcesEntryDescription::plain("compfile", "maps/" + stem + ".entities", {1}));
            break;
          default:
            container.entries.push_back(
                tk::ResourcesEntryDescription::plain("skeleton", "skel/" + stem + ".md6skl", {1}));
        }
        if (i % 20 != 19) ++g.listed;  // every entry but the skeletons
      }
      const fs::path path = folder.base() / ("gameresources_" + std::to_string(c) + ".resources");
      container.write(path);
      write_through(path);
      g.opened.push_back(path);
      g.read.push_back(path);
    }
  }
}

const SyntheticGame& resources_game(std::size_t n = entry_count()) {
  static std::map<std::size_t, std::unique_ptr<SyntheticGame>> kept;
  if (const auto found = kept.find(n); found != kept.end()) return *found->second;
  std::erase_if(kept, [](const auto& game) { return game.first != entry_count(); });
  SyntheticGame& g = *kept.emplace(n, std::make_unique<SyntheticGame>()).first->second;
  write_resources_game(g.dir.path(), n, g);
  return g;
}

// The resources-style game of the game size written to `folder` for
// bench-load-game (bench/windows_parity), which loads it in the Linux and
// the Windows build alike: the game's files, and game.txt with the count of
// assets a load lists on its first line and the files to open after it.
// The folder is made beside and renamed into place when complete.
void write_game(const fs::path& folder) {
  const fs::path part = fs::path(folder).concat(".part");
  std::error_code error;
  fs::remove_all(part, error);
  fs::create_directories(part);
  SyntheticGame g;
  write_resources_game(part, entry_count(), g);
  {
    std::ofstream list(part / "game.txt");
    list << g.listed << '\n';
    for (const fs::path& path : g.opened) list << fs::relative(path, part).generic_string() << '\n';
    if (!list.flush()) throw std::runtime_error("could not write " + (part / "game.txt").string());
  }
  fs::remove_all(folder, error);
  fs::rename(part, folder);
}

// An index-style game: images, DCT images, materials, static models, sounds
// with their bank, animations, map entity files and skeletons.
const SyntheticGame& index_game() {
  static SyntheticGame g;
  static const bool built = [] {
    tk::GameFolder folder(g.dir / "game", tk::GameFolder::Style::Index);
    fs::create_directories(g.dir / "game/virtualtextures");
    tk::write_file(folder.base() / "english.streamed", tk::ByteVec(16, 0));
    // Coded once per kind; the entries copy the coded bytes.
    const auto coded = [](std::string type, tk::ByteVec data) {
      return tk::IndexEntryDescription::deflated(std::move(type), "", data);
    };
    const auto named = [](tk::IndexEntryDescription entry_description, std::string name) {
      entry_description.first_name = name;
      entry_description.second_name = std::move(name);
      return entry_description;
    };
    const auto image = coded("image", with_body(tk::index_image_header(512, 512), 1024));
    const auto dct = coded("file", with_body(tk::dct_header(256, 128), 512));
    const auto model = coded("model", with_body(tk::index_static_model_header(3), 512));
    const auto sound = coded("sample", tk::sound_header(1, 4000, 2, 48000));
    const auto anim = coded("anim", with_body(tk::index_animation_header(true, "s.md6skl", "x", 40, 30), 512));
    const auto material = coded("material", with_body({}, 128));
    const auto entities = coded("file", with_body({}, 128));
    const std::size_t n = entry_count() * 2 / 5;
    for (std::size_t c = 0; c < kContainers; ++c) {
      tk::IndexContainer container;
      for (std::size_t i = c; i < n; i += kContainers) {
        const std::string stem = area(i) + "object_" + std::to_string(i);
        switch (i % 10) {
          case 0: case 1: case 2:
            container.entries.push_back(named(image, "textures/" + stem + ".tga"));
            break;
          case 3:
            container.entries.push_back(named(dct, "textures/" + stem + ".dct"));
            break;
          case 4: case 5:
            container.entries.push_back(named(material, "materials/" + stem));
            break;
          case 6:
            container.entries.push_back(named(model, "models/" + stem + ".lwo"));
            break;
          case 7: {
            auto entry_description = named(sound, "vo/" + stem + ".wem");
            entry_description.stream_records = {tk::stream_record("english")};
            container.entries.push_back(std::move(entry_description));
            break;
          }
          case 8:
            container.entries.push_back(named(anim, "anim/" + stem + ".md6anim"));
            break;
          default:
            container.entries.push_back(named(entities, "maps/" + stem + ".entities"));
        }
        ++g.listed;  // every entry
      }
      const fs::path path = folder.base() / ("chunk" + std::to_string(c + 1) + ".index");
      container.write(path);
      g.opened.push_back(path);
      g.read.push_back(path);
      g.read.push_back(fs::path(path).replace_extension("resources"));
    }
    return true;
  }();
  (void)built;
  return g;
}

// The processors this process may run on (taskset narrows them).
int allowed_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// The figures the summary prints after the run, by name.
struct Figures {
  std::map<std::string, double> values;
  ~Figures();
};
Figures& figures() {
  static Figures f;
  return f;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Loads the game once per iteration; records the median wall and CPU
// seconds under `name` (name.wall, name.cpu), the heap bytes per listed
// entry and the listed count.
void load_game_files(benchmark::State& state, const SyntheticGame& game, const std::string& name) {
  // As the program sets its process up.
  platform::keep_freed_memory();  // first, as the program does: before any thread allocates
  ravlin::threads::init_worker_pool();
  std::optional<GameAssetManager> manager;
  double heap_held = 0;
  double rss_grown = 0;
  std::vector<double> walls;
  std::vector<double> cpus;
  std::vector<double> faults;
  into_page_cache(game);
  reset_peak_rss();
  for (auto _ : state) {
    state.PauseTiming();
    manager.reset();  // the previous catalogue is gone before the next one is counted
    into_page_cache(game);
    const double before = heap_bytes();
    const double rss_before = status_bytes("VmRSS:");
    manager.emplace();
    const double cpu_before = cpu_seconds();
    const double faults_before = page_faults();
    const double wall_before = now_seconds();
    state.ResumeTiming();
    if (load_files(*manager, ravlin::utils::Settings{}, game.opened)) state.SkipWithError("load failed");
    state.PauseTiming();
    walls.push_back(now_seconds() - wall_before);
    cpus.push_back(cpu_seconds() - cpu_before);
    faults.push_back(page_faults() - faults_before);
    heap_held = heap_bytes() - before;
    rss_grown = status_bytes("VmRSS:") - rss_before;
    state.ResumeTiming();
  }
  state.counters["peak_rss_MB"] = status_bytes("VmHWM:") / 1e6;
  // Per listed entry: the rows the asset list shows.
  const std::size_t listed_count = manager->asset_keys()->read()->size();
  if (listed_count != game.listed) state.SkipWithError("the load listed a different number of assets");
  const double listed = static_cast<double>(listed_count);
  state.counters["listed"] = listed;
  // CPU time of all threads per load, and how many cores that kept busy on
  // average over the load's wall time.
  state.counters["cpu_s"] = median(cpus);
  state.counters["cores_busy"] = median(cpus) / median(walls);
  state.counters["bytes_per_listed"] = heap_held / listed;
  state.counters["page_faults"] = median(faults);
  // What the process grew by (the catalogue and what the allocator keeps of
  // the load's transient buffers); meaningful on the first iteration.
  state.counters["rss_per_listed"] = rss_grown / listed;
  state.counters["listed_per_s"] = benchmark::Counter(listed, benchmark::Counter::kIsIterationInvariantRate);
  Figures& f = figures();
  f.values[name + ".wall"] = median(walls);
  f.values[name + ".cpu"] = median(cpus);
  f.values[name + ".listed"] = listed;
  f.values[name + ".bytes_per_listed"] = heap_held / listed;
}

// What one first load in a fresh process measured.
struct FirstLoad {
  double wall = 0, cpu = 0;
  double rss_before = 0, rss_peak = 0;
  double listed = 0;
};

constexpr const char* kChildFiles = "KESTRUNE_BENCH_FIRST_LOAD_FILES";
constexpr const char* kChildResult = "KESTRUNE_BENCH_FIRST_LOAD_RESULT";

// The child's side: loads the files its list names as the program does
// (the pool and the allocator set up first) and writes what it measured.
void first_load_child(benchmark::State& state) {
  std::vector<fs::path> files;
  {
    std::ifstream list(std::getenv(kChildFiles));
    for (std::string line; std::getline(list, line);)
      if (!line.empty()) files.emplace_back(line);
  }
  platform::keep_freed_memory();  // first, as the program does: before any thread allocates
  ravlin::threads::init_worker_pool();
  FirstLoad measured;
  for (auto _ : state) {
    GameAssetManager manager;
    measured.rss_before = status_bytes("VmRSS:");
    reset_peak_rss();
    const double cpu_before = cpu_seconds();
    const double wall_before = now_seconds();
    if (load_files(manager, ravlin::utils::Settings{}, files)) state.SkipWithError("load failed");
    measured.wall = now_seconds() - wall_before;
    measured.cpu = cpu_seconds() - cpu_before;
    measured.rss_peak = status_bytes("VmHWM:");
    measured.listed = static_cast<double>(manager.asset_keys()->read()->size());
  }
  std::ofstream(std::getenv(kChildResult)) << measured.wall << ' ' << measured.cpu << ' ' << measured.rss_before
                                           << ' ' << measured.rss_peak << ' ' << measured.listed << '\n';
}

// Starts this program again for one first load of `game` and waits for it;
// nullopt if it failed.
std::optional<FirstLoad> first_load_in_new_process(const SyntheticGame& game) {
  const fs::path list_path = game.dir / "first_load_files.txt";
  const fs::path result_path = game.dir / "first_load_result.txt";
  {
    std::ofstream list(list_path);
    for (const fs::path& path : game.opened) list << path.string() << '\n';
  }
  fs::remove(result_path);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string(kChildFiles) + "=" + list_path.string());
  env_text.push_back(std::string(kChildResult) + "=" + result_path.string());
  std::vector<char*> env;
  for (std::string& text : env_text) env.push_back(text.data());
  env.push_back(nullptr);
  std::string exe = "/proc/self/exe", filter = "--benchmark_filter=^first_load_child/";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  FirstLoad measured;
  std::ifstream result(result_path);
  if (!(result >> measured.wall >> measured.cpu >> measured.rss_before >> measured.rss_peak >> measured.listed))
    return std::nullopt;
  return measured;
}

// `count` first loads of the game, each in its own process: records the
// median wall and CPU seconds (name.first_wall, name.first_cpu) and the
// median peak resident bytes per listed entry (name.peak_rss_per_listed).
// With a `paired` game (the game size's, for a larger size), `count` first
// loads of it run just before those of `game`, and their median wall seconds
// (name.paired_first_wall, over name.paired_listed entries) are what the
// larger size's time per entry is set against: both sides of that ratio
// then come from the same minutes of a machine whose load changes. Each
// size's loads follow each other: a process started right after a smaller
// one finds less memory just freed and pays more for fresh pages (on a
// virtual machine, tenths of a second more at four times the entries), so
// alternating the sizes one by one would charge that to the larger size.
void first_loads(benchmark::State& state, const SyntheticGame& game, const std::string& name, int count,
                 const SyntheticGame* paired = nullptr) {
  std::vector<double> walls, cpus, rss, paired_walls;
  const auto first_load = [&](const SyntheticGame& loaded) {
    into_page_cache(loaded);
    std::optional<FirstLoad> measured = first_load_in_new_process(loaded);
    if (measured && measured->listed != static_cast<double>(loaded.listed)) measured.reset();
    if (!measured) state.SkipWithError("a first load in a new process failed or listed a different number of assets");
    return measured;
  };
  for (int i = 0; paired && i < count; ++i) {
    const std::optional<FirstLoad> measured = first_load(*paired);
    if (!measured) return;
    paired_walls.push_back(measured->wall);
  }
  for (int i = 0; i < count; ++i) {
    const std::optional<FirstLoad> measured = first_load(game);
    if (!measured) return;
    walls.push_back(measured->wall);
    cpus.push_back(measured->cpu);
    rss.push_back((measured->rss_peak - measured->rss_before) / measured->listed);
  }
  state.counters["first_wall_s"] = median(walls);
  state.counters["peak_rss_per_listed"] = median(rss);
  Figures& f = figures();
  f.values[name + ".first_wall"] = median(walls);
  f.values[name + ".first_cpu"] = median(cpus);
  f.values[name + ".first_samples"] = count;
  f.values[name + ".peak_rss_per_listed"] = median(rss);
  if (paired) {
    f.values[name + ".paired_first_wall"] = median(paired_walls);
    f.values[name + ".paired_listed"] = static_cast<double>(paired->listed);
  }
}

// Every file the load reads entries from, read once into memory (one buffer
// per file, made before the timing, so that only the reads are timed).
void read_game_files(benchmark::State& state, const SyntheticGame& game) {
  std::uint64_t largest = 0;
  for (const fs::path& path : game.read) largest = std::max<std::uint64_t>(largest, fs::file_size(path));
  std::vector<std::byte> bytes(largest);
  std::uint64_t total = 0;
  for (auto _ : state) {
    total = 0;
    for (const fs::path& path : game.read) {
      std::error_code error;
      platform::File file = platform::File::open_read(path, error);
      std::size_t done = 0;
      while (!error && done < bytes.size()) {
        const std::size_t got = file.read(std::span(bytes).subspan(done), error);
        if (got == 0) break;
        done += got;
      }
      if (error) state.SkipWithError("read failed");
      total += done;
      benchmark::DoNotOptimize(bytes.data());
    }
  }
  state.counters["MB"] = static_cast<double>(total) / 1e6;
}

// The floor of a resources-style load, on the worker pool.
class ResourcesFloor {
 public:
  explicit ResourcesFloor(const SyntheticGame& game) {
    for (const fs::path& path : game.read) {
      std::error_code error;
      files_.push_back(platform::File::open_read(path, error));
      if (error) throw std::runtime_error("open failed: " + path.string());
      bytes_.emplace_back(fs::file_size(path));
    }
  }

  // Reads every file whole, in pieces of 4 MiB spread over the pool.
  bool read() {
    constexpr std::size_t kPiece = std::size_t{4} << 20;
    std::vector<std::pair<std::size_t, std::size_t>> pieces;  // (file, offset)
    for (std::size_t f = 0; f < bytes_.size(); ++f) {
      for (std::size_t at = 0; at < bytes_[f].size(); at += kPiece) pieces.emplace_back(f, at);
    }
    std::atomic<bool> failed{false};
    ravlin::threads::parallel_for(0, pieces.size(), [&](std::size_t p) {
      const auto [f, at] = pieces[p];
      auto out = std::as_writable_bytes(std::span(bytes_[f])).subspan(at);
      out = out.first(std::min(out.size(), kPiece));
      std::size_t done = 0;
      while (done < out.size()) {
        std::error_code error;
        const std::size_t got = files_[f].read_at(at + done, out.subspan(done), error);
        if (error || got == 0) {
          failed = true;
          return;
        }
        done += got;
      }
    });
    return !failed;
  }

  // Walks each file's table: hashes every string and decodes the header of
  // every entry whose type the load probes. Gives the headers decoded, or
  // none for a table it cannot walk.
  std::optional<std::size_t> walk() {
    std::size_t headers = 0;
    for (const std::vector<std::uint8_t>& file : bytes_) {
      const auto decoded = walk_file(file);
      if (!decoded) return std::nullopt;
      headers += *decoded;
    }
    return headers;
  }

  std::uint64_t byte_count() const {
    std::uint64_t total = 0;
    for (const auto& file : bytes_) total += file.size();
    return total;
  }
  std::uint64_t name_hash() const { return name_hash_; }

 private:
  static constexpr std::size_t kPart = 8192;

  template <class T>
  static T at(const std::vector<std::uint8_t>& file, std::uint64_t offset) {
    if (offset > file.size() || file.size() - offset < sizeof(T)) throw std::out_of_range("table outside the file");
    return load_le<T>(file.data() + offset);
  }

  std::optional<std::size_t> walk_file(const std::vector<std::uint8_t>& file) {
    const auto entry_count = at<std::uint32_t>(file, 0x28);
    const auto skipped_count = at<std::uint32_t>(file, 0x30);
    const auto identifier_count = at<std::uint32_t>(file, 0x34);
    const auto string_table = at<std::uint64_t>(file, 0x48);
    const auto entry_table = at<std::uint64_t>(file, 0x58);
    const auto skipped = at<std::uint64_t>(file, 0x68);
    const auto string_count = at<std::uint64_t>(file, string_table);
    const std::uint64_t strings_begin = string_table + 8 + 8 * string_count;
    const std::uint64_t identifiers = skipped + std::uint64_t{skipped_count} * 4;
    if (strings_begin > file.size() || identifiers > file.size() ||
        file.size() - identifiers < std::uint64_t{identifier_count} * 8) {
      return std::nullopt;
    }

    // The strings: split into parts at string ends, each part hashes its
    // strings and notes where they start; the parts' lists are joined.
    const char* text = reinterpret_cast<const char*>(file.data());
    const std::size_t text_end = static_cast<std::size_t>(std::min<std::uint64_t>(skipped, file.size()));
    const std::size_t parts = 4 * ravlin::threads::worker_pool_size();
    std::vector<std::size_t> cut(parts + 1, text_end);
    cut[0] = static_cast<std::size_t>(strings_begin);
    for (std::size_t p = 1; p < parts; ++p) {
      std::size_t c = cut[0] + (text_end - cut[0]) * p / parts;
      c = std::max(c, cut[p - 1]);
      while (c < text_end && c > cut[0] && text[c - 1] != '\0') ++c;
      cut[p] = c;
    }
    std::vector<std::vector<std::uint32_t>> starts(parts);
    std::vector<std::uint64_t> hashes(parts);
    ravlin::threads::parallel_for(0, parts, [&](std::size_t p) {
      std::uint64_t h = 0;
      for (std::size_t c = cut[p]; c < cut[p + 1];) {
        const std::size_t length = std::strlen(text + c);
        starts[p].push_back(static_cast<std::uint32_t>(c));
        h += ravlin::utils::xxh3_64(std::string_view(text + c, length));
        c += length + 1;
      }
      hashes[p] = h;
    });
    std::vector<std::uint32_t> string_at;
    string_at.reserve(static_cast<std::size_t>(string_count));
    for (std::size_t p = 0; p < parts; ++p) {
      string_at.insert(string_at.end(), starts[p].begin(), starts[p].end());
      name_hash_ += hashes[p];
    }
    if (string_at.size() < string_count) return std::nullopt;

    // The records: every entry the load probes gets its header decoded.
    std::atomic<std::size_t> decoded{0};
    std::atomic<bool> failed{false};
    ravlin::threads::parallel_for_ranges(0, entry_count, kPart, [&](std::size_t begin, std::size_t end) {
      std::vector<std::uint8_t> header(kHeaderOnlyOodleLimit);
      std::size_t count = 0;
      for (std::size_t i = begin; i < end; ++i) {
        const std::uint64_t record = entry_table + i * kResourcesRecordSize;
        const auto base = at<std::uint64_t>(file, record + 0x20);
        const auto type_slot = base + at<std::uint64_t>(file, record + 0x00);
        if (type_slot >= identifier_count) {
          failed = true;
          return;
        }
        const auto type_string = at<std::uint64_t>(file, identifiers + 8 * type_slot);
        if (type_string >= string_at.size()) {
          failed = true;
          return;
        }
        const std::string_view type(text + string_at[static_cast<std::size_t>(type_string)]);
        if (type != "image" && type != "decalatlas" && type != "model" && type != "baseModel" && type != "anim") {
          continue;
        }
        const auto offset = at<std::uint64_t>(file, record + 0x38);
        const auto stored = at<std::uint64_t>(file, record + 0x40);
        const auto raw = at<std::uint64_t>(file, record + 0x48);
        const auto code = at<std::uint16_t>(file, record + 0x70);
        if (offset > file.size() || file.size() - offset < stored || (code != 2 && code != 5)) {
          failed = true;
          return;
        }
        const std::size_t read = static_cast<std::size_t>(std::min(stored, kHeaderOnlyOodleInput));
        const std::size_t wanted = static_cast<std::size_t>(std::min(raw, kHeaderOnlyOodleLimit));
        if (!decompress_oodle(std::span(file.data() + offset, read), std::span(header.data(), wanted))) {
          failed = true;
          return;
        }
        ++count;
      }
      decoded += count;
    });
    if (failed) return std::nullopt;
    return decoded.load();
  }

  std::vector<platform::File> files_;
  std::vector<std::vector<std::uint8_t>> bytes_;
  std::uint64_t name_hash_ = 0;
};

void floor_game_files(benchmark::State& state, const SyntheticGame& game, const std::string& name) {
  ravlin::threads::init_worker_pool();
  ResourcesFloor floor(game);
  std::vector<double> walls;
  std::vector<double> cpus;
  std::size_t headers = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The first read brings the files into the page cache; the second is timed.
    if (!floor.read()) state.SkipWithError("read failed");
    const double cpu_before = cpu_seconds();
    const double wall_before = now_seconds();
    state.ResumeTiming();
    if (!floor.read()) state.SkipWithError("read failed");
    const auto decoded = floor.walk();
    if (!decoded) state.SkipWithError("table walk failed");
    state.PauseTiming();
    walls.push_back(now_seconds() - wall_before);
    cpus.push_back(cpu_seconds() - cpu_before);
    headers = decoded.value_or(0);
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(floor.name_hash());
  state.counters["MB"] = static_cast<double>(floor.byte_count()) / 1e6;
  state.counters["headers"] = static_cast<double>(headers);
  state.counters["cores_busy"] = median(cpus) / median(walls);
  figures().values[name + ".wall"] = median(walls);
  figures().values[name + ".cpu"] = median(cpus);
}

Figures::~Figures() {
  if (values.empty()) return;
  const auto get = [&](const std::string& key) {
    const auto found = values.find(key);
    return found == values.end() ? 0.0 : found->second;
  };
  const std::size_t n = entry_count();
  const std::string base = "load_resources_" + std::to_string(n);
  std::printf("\ngameload figures (%zu resources-style entries; %u pool threads; %d processors allowed; "
              "medians):\n",
              n, ravlin::threads::worker_pool_size(), allowed_processors());
  const double wall = get(base + ".wall");
  const double cpu = get(base + ".cpu");
  if (wall > 0) {
    std::printf("%s wall:        %8.3f s    (goal <= 1.0 s on 2 cores)\n", base.c_str(), wall);
    std::printf("%s cpu:         %8.3f s\n", base.c_str(), cpu);
    std::printf("%s cores busy:  %8.2f      (goal >= 1.8 on 2 cores, >= 5 on 8)\n", base.c_str(), cpu / wall);
    std::printf("%s bytes/listed:%8.1f B    (goal <= 400)\n", base.c_str(), get(base + ".bytes_per_listed"));
  }
  const double floor_wall = get("floor_resources_" + std::to_string(n) + ".wall");
  if (floor_wall > 0) {
    std::printf("floor_resources_%zu wall:      %8.3f s    (cores busy %.2f)\n", n, floor_wall,
                get("floor_resources_" + std::to_string(n) + ".cpu") / floor_wall);
    if (wall > 0) std::printf("load/floor:                %8.2f      (goal <= 3)\n", wall / floor_wall);
  }
  const double first_wall = get(base + ".first_wall");
  if (first_wall > 0 && floor_wall > 0) {
    std::printf("first_load_vs_floor:       %8.2f      (goal <= 2.5; first load %.3f s, cpu %.3f s, median of %.0f "
                "new processes)\n",
                first_wall / floor_wall, first_wall, get(base + ".first_cpu"), get(base + ".first_samples"));
  }
  for (const std::size_t scale : {std::size_t{1}, std::size_t{2}, std::size_t{4}}) {
    const std::string at = "load_resources_" + std::to_string(n * scale);
    const double per_listed = get(at + ".peak_rss_per_listed");
    if (per_listed > 0)
      std::printf("peak_rss_per_listed_entry at %zu: %6.0f B  (goal <= 500 at %zu)\n", n * scale, per_listed, n * 4);
  }
  // Time per listed entry at each larger size against the first: the warm
  // loads, then the first loads (each in a new process, against the game
  // size's first loads paired with them).
  const auto per_entry_line = [&](const char* what, const std::string& figure, const char* goal) {
    for (const std::size_t scale : {std::size_t{2}, std::size_t{4}}) {
      const std::string big = "load_resources_" + std::to_string(n * scale);
      // A first load is set against the game size's first loads that ran
      // paired with it, when there are.
      const bool paired = figure == "first_wall" && get(big + ".paired_first_wall") > 0;
      const double first = paired ? get(big + ".paired_first_wall") : get(base + "." + figure);
      const double big_time = get(big + "." + figure);
      if (big_time <= 0 || first <= 0) continue;
      const double per = first / (paired ? get(big + ".paired_listed") : get(base + ".listed"));
      const double big_per = big_time / get(big + ".listed");
      const std::string cpu_figure = figure == "wall" ? "cpu" : "first_cpu";
      std::printf("%s %s %8.3f s, cpu %.3f s, %.0f ns per listed entry vs %.0f at %zu: %.2fx  (goal: %s)\n", big.c_str(),
                  what, big_time, get(big + "." + cpu_figure), big_per * 1e9, per * 1e9, n, big_per / per, goal);
    }
  };
  per_entry_line("wall:", "wall", "linear, ~1.0");
  per_entry_line("first load:", "first_wall", "<= 1.15");
}

// The resources-style game loaded once, shared by the list benchmarks.
const GameAssetManager& loaded_manager() {
  // Kept for the whole run (the manager is neither copied nor moved).
  static const GameAssetManager* const manager = [] {
    auto* m = new GameAssetManager();
    if (load_files(*m, ravlin::utils::Settings{}, resources_game().opened)) std::abort();
    return m;
  }();
  return *manager;
}

void sort_ours(benchmark::State& state) {
  const GameAssetManager& manager = loaded_manager();
  const AssetKeyList listed = *manager.asset_keys()->read();
  const auto assets = manager.asset_map()->read();
  for (auto _ : state) {
    state.PauseTiming();
    AssetKeyList keys = listed;
    std::shuffle(keys.begin(), keys.end(), std::mt19937_64(1));
    state.ResumeTiming();
    sort_asset_keys(*assets, keys);
    benchmark::DoNotOptimize(keys.data());
  }
}

void sort_peer(benchmark::State& state) {
  const GameAssetManager& manager = loaded_manager();
  const AssetKeyList listed = *manager.asset_keys()->read();
  const auto assets = manager.asset_map()->read();
  for (auto _ : state) {
    state.PauseTiming();
    AssetKeyList keys = listed;
    std::shuffle(keys.begin(), keys.end(), std::mt19937_64(1));
    state.ResumeTiming();
    ravlin::threads::parallel_stable_sort(keys.begin(), keys.end(), [&](std::uint64_t a, std::uint64_t b) {
      return compare_assets(*assets, a, b);
    });
    benchmark::DoNotOptimize(keys.data());
  }
}

void row_ours(benchmark::State& state) {
  const GameAssetManager& manager = loaded_manager();
  const std::uint64_t rows = visible_count(manager);
  std::atomic<bool> stop{false};
  std::thread exporter([&] {  // reads the asset map as an export does
    while (!stop.load()) {
      const auto assets = manager.asset_map()->read();
      benchmark::DoNotOptimize(assets->size());
    }
  });
  std::uint64_t row = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(asset_row(manager, RowIndex{row}));
    row = (row + 7919) % rows;
  }
  stop = true;
  exporter.join();
}

void row_peer(benchmark::State& state) {
  const GameAssetManager& manager = loaded_manager();
  const auto view = manager.read_catalog();
  const std::uint64_t rows = view.keys->size();
  std::uint64_t row = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(build_asset_row(view.assets->at((*view.keys)[row])));
    row = (row + 7919) % rows;
  }
}


// The games are built when a benchmark first runs (not at start-up), so a
// filter that leaves out the large loads does not build their games.
void load_resources(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const SyntheticGame& game = resources_game(n);
  const std::string name = "load_resources_" + std::to_string(n);
  load_game_files(state, game, name);
  first_loads(state, game, name, 7, n == entry_count() ? nullptr : &resources_game(entry_count()));
}
void floor_resources(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  floor_game_files(state, resources_game(n), "floor_resources_" + std::to_string(n));
}
void load_index(benchmark::State& state) { load_game_files(state, index_game(), "load_index"); }
void read_index(benchmark::State& state) { read_game_files(state, index_game()); }

// Each load and floor alternate on one game before the next size is built.
const int kRegistered = [] {
  if (const char* folder = std::getenv("KESTRUNE_BENCH_WRITE_GAME")) {
    benchmark::RegisterBenchmark("write_game", [dir = fs::path(folder)](benchmark::State& state) {
      for (auto _ : state) write_game(dir);
    })->Iterations(1)->Unit(benchmark::kMillisecond);
    return 0;
  }
  if (std::getenv(kChildFiles)) {
    benchmark::RegisterBenchmark("first_load_child", first_load_child)->Iterations(1);
    return 0;
  }
  const auto n = static_cast<std::int64_t>(entry_count());
  benchmark::RegisterBenchmark("load_resources_game/ours", load_resources)
      ->Arg(n)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("load_resources_game/peer=floor_same_threads", floor_resources)
      ->Arg(n)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
  for (const std::int64_t scale : {2, 4}) {
    benchmark::RegisterBenchmark("load_resources_game_larger", load_resources)
        ->Arg(n * scale)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  benchmark::RegisterBenchmark("load_index_game/ours", load_index)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("load_index_game/peer=read_files_once_one_thread", read_index)
      ->Unit(benchmark::kMillisecond)->UseRealTime();
  return 0;
}();

}  // namespace

BENCHMARK(sort_ours)->Name("sort_listed/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(sort_peer)->Name("sort_listed/peer=names_per_comparison")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(row_ours)->Name("asset_row/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(row_peer)->Name("asset_row/peer=unlocked_build")->Unit(benchmark::kMicrosecond);
