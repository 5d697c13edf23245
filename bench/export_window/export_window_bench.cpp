// A 30,000-asset export through the program's main window (980 x 625) on the
// real runtime: how far the percent the window shows trails the files on
// disk, how soon after the last file the window is idle, and how soon a
// Cancel clicked a third of the way through stops the files and returns to
// idle. Each figure is paired with its budget: 0.5 s for the lag, 1 s for
// the others (the ratio is above 1 while the figure is within it). The lag
// lines are printed as well.
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "bench_main.hpp"
#include "export_window_run.hpp"
#include "testkit/temp_dir.hpp"

namespace {

using kestrune::testing::ExportFigures;
using kestrune::testing::ExportWindowRun;

constexpr std::size_t kAssets = 30'000;

struct Runs {
  bool ok = false;
  ExportFigures all, cancelled;
};

// Both exports once for the whole program.
const Runs& runs() {
  static const Runs measured = [] {
    Runs r;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return r;
    testkit::TempDir dir{"kestrune-bench-export-window"};
    {
      ExportWindowRun run(dir / "all", kAssets, std::nullopt);
      if (!run.run(std::nullopt, r.all)) return r;
    }
    {
      ExportWindowRun run(dir / "cancel", kAssets, std::nullopt);
      const auto at = std::chrono::milliseconds(static_cast<long>(std::min(3.0, r.all.seconds / 3) * 1000));
      if (!run.run(at, r.cancelled)) return r;
    }
    std::printf("export all: %zu files in %.2f s, %zu frames (longest %.3f s); shown percent at most %.3f s "
                "behind the files on disk; idle %.3f s after the last file\n",
                r.all.files, r.all.seconds, r.all.frames, r.all.longest_frame, r.all.max_lag,
                r.all.idle_after_last_file);
    std::printf("cancelled: %zu files; Cancel to the last file %.3f s; idle %.3f s after it; shown percent at "
                "most %.3f s behind\n",
                r.cancelled.files, r.cancelled.cancel_stop, r.cancelled.idle_after_last_file, r.cancelled.max_lag);
    r.ok = r.all.files == kAssets && r.cancelled.cancelled;
    return r;
  }();
  return measured;
}

void figure(benchmark::State& bench, double (*pick)(const Runs&)) {
  const Runs& r = runs();
  if (!r.ok) {
    bench.SkipWithError("no display, or an export did not run as expected");
    return;
  }
  for (auto _ : bench) bench.SetIterationTime(std::max(pick(r), 1e-6));
}

void lag(benchmark::State& b) { figure(b, [](const Runs& r) { return r.all.max_lag; }); }
void idle(benchmark::State& b) { figure(b, [](const Runs& r) { return r.all.idle_after_last_file; }); }
void cancel_stop(benchmark::State& b) { figure(b, [](const Runs& r) { return r.cancelled.cancel_stop; }); }
void cancel_idle(benchmark::State& b) { figure(b, [](const Runs& r) { return r.cancelled.idle_after_last_file; }); }

void budget(benchmark::State& bench, double seconds) {
  for (auto _ : bench) bench.SetIterationTime(seconds);
}
void half_second(benchmark::State& b) { budget(b, 0.5); }
void one_second(benchmark::State& b) { budget(b, 1.0); }

}  // namespace

BENCHMARK(lag)->Name("export_window_lag/ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(half_second)->Name("export_window_lag/peer=0.5s")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(idle)->Name("export_window_idle/ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(one_second)->Name("export_window_idle/peer=1s")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(cancel_stop)->Name("export_window_cancel_stop/ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(one_second)->Name("export_window_cancel_stop/peer=1s")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(cancel_idle)->Name("export_window_cancel_idle/ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(one_second)->Name("export_window_cancel_idle/peer=1s")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
