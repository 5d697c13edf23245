// The catalogue sorts up to half a million assets; here the stable parallel
// sort is measured against std::stable_sort (on the calling thread) on a
// million keyed records, with the pool limited to P threads for P = 1, 2,
// 4, ... up to the pool's size or the processors this process may use,
// whichever is fewer. One figure per P; the goal is 1.0 on one thread and
// 0.6 x P on P threads.
#include <tbb/global_control.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "figures.hpp"
#include "ravlin/threads/worker_pool.hpp"

namespace {

struct Record {
  std::uint64_t key;
  std::uint32_t kind;
  std::uint32_t position;
};

const std::vector<Record>& input() {
  static const std::vector<Record> records = [] {
    std::mt19937_64 rng(42);
    std::vector<Record> r(1'000'000);
    for (std::uint32_t i = 0; i < r.size(); ++i) r[i] = {rng(), static_cast<std::uint32_t>(rng() % 9), i};
    return r;
  }();
  return records;
}

bool by_kind_then_key(const Record& a, const Record& b) {
  return a.kind != b.kind ? a.kind < b.kind : a.key < b.key;
}

bool same(const std::vector<Record>& a, const std::vector<Record>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Record& x, const Record& y) {
    return x.key == y.key && x.kind == y.kind && x.position == y.position;
  });
}

void sort_figures(benchmark::State& state) {
  ravlin::threads::init_worker_pool();
  std::vector<Record> expected = input();
  std::stable_sort(expected.begin(), expected.end(), by_kind_then_key);
  const unsigned most = std::min(ravlin::threads::worker_pool_size(), bench_figures::usable_processors());
  double total = 0;
  for (auto _ : state) {
    for (unsigned p : bench_figures::thread_counts(most)) {
      // The smallest limit in force wins: P threads, the calling one included.
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, p);
      std::vector<Record> records;
      const auto ours = [&] {
        records = input();
        return bench_figures::seconds_of(
            [&] { ravlin::threads::parallel_stable_sort(records.begin(), records.end(), by_kind_then_key); });
      };
      const auto peer = [&] {
        records = input();
        return bench_figures::seconds_of([&] { std::stable_sort(records.begin(), records.end(), by_kind_then_key); });
      };
      const auto figure = bench_figures::alternate(ours, peer);
      records = input();
      ravlin::threads::parallel_stable_sort(records.begin(), records.end(), by_kind_then_key);
      if (!same(records, expected)) {
        state.SkipWithError("the parallel sort differs from std::stable_sort");
        return;
      }
      const double goal = p == 1 ? 1.0 : 0.6 * p;
      char goal_text[64];
      std::snprintf(goal_text, sizeof goal_text, ">= %.1f (%s)", goal, p == 1 ? "one thread" : "0.6 x P");
      bench_figures::print("stable_sort_1M_P=" + std::to_string(p), figure, "std::stable_sort, one thread", goal,
                           goal_text);
      total += figure.ours;
    }
    state.SetIterationTime(total);
  }
}

}  // namespace

BENCHMARK(sort_figures)->Name("stable_sort_1M_figures")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
