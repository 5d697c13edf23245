// Loads the game that bench-gameload writes (KESTRUNE_BENCH_WRITE_GAME) as
// the program loads what the user opens, and times it: the program that
// scripts/bench builds for Linux and for Windows alike and runs in turn on
// the same processors, so that the two builds load the same files.
//
//   bench-load-game FOLDER [LOADS]
//
// FOLDER/game.txt holds the count of assets a load lists on its first line,
// then the files to open (relative to FOLDER). The process is set up as the
// program sets itself up (the allocator first, then the worker pool); then
// the first load in the process is timed with its stages, and LOADS - 1 more
// loads of the same files (default 3 loads in all). Every load must list the
// count of assets; the counts are checked outside the timing. Prints
//   LOAD first <s> | warm <median s> | listed <n> | pool <threads>
//   STAGES first | <stage> <s> ... (thread seconds of each stage of the first load)
// and exits with 1 (the cause on standard error) if a load fails or lists
// another count.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness.hpp"
#include "kestrune/game_loading.hpp"
#include "kestrune/wolf.hpp"
#include "platform/system.hpp"
#include "ravlin/threads/worker_pool.hpp"
#include "ravlin/utils/settings.hpp"
#include "ravlin/utils/utf8.hpp"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& text) { parity::fail("bench-load-game", text); }

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  // As the program sets its process up: the allocator before any thread.
  platform::keep_freed_memory();
  if (argc < 2 || argc > 3) fail("usage: bench-load-game FOLDER [LOADS]");
  const fs::path folder = argv[1];
  const int loads = argc == 3 ? std::max(1, std::atoi(argv[2])) : 3;
  std::size_t listed = 0;
  std::vector<fs::path> files;
  {
    std::ifstream list(folder / "game.txt");
    if (!(list >> listed)) fail("cannot read " + ravlin::utils::path_message_text(folder / "game.txt"));
    for (std::string line; std::getline(list, line);)
      if (!line.empty()) files.push_back(folder / ravlin::utils::path_from_utf8(line));
  }
  if (files.empty()) fail("game.txt names no file");
  ravlin::threads::init_worker_pool();

  kestrune::GameAssetManager manager;
  std::vector<double> times;
  kestrune::LoadStageTimes first_stages;
  for (int i = 0; i < loads; ++i) {
    kestrune::LoadStageTimes stages;
    const double start = now_seconds();
    const std::optional<std::string> error =
        kestrune::load_files(manager, ravlin::utils::Settings{}, files, i == 0 ? &first_stages : &stages);
    times.push_back(now_seconds() - start);
    if (error) fail("the load failed: " + *error);
    const std::size_t got = manager.asset_keys()->read()->size();
    if (got != listed) fail("the load listed " + std::to_string(got) + " assets, not " + std::to_string(listed));
  }
  const std::vector<double> warm(times.begin() + 1, times.end());
  std::printf("LOAD first %.4f s | warm %.4f s | listed %zu | pool %u\n", times.front(),
              warm.empty() ? 0.0 : parity::median(warm), listed, ravlin::threads::worker_pool_size());
  std::printf("STAGES first |");
  for (const auto& [name, seconds] : first_stages.seconds()) std::printf(" %s %.4f s", name, seconds);
  std::printf("\n");
  std::fflush(stdout);
  // As the program ends: the pool's threads are not torn down under it.
  std::_Exit(0);
}
