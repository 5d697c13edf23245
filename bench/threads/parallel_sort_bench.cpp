// The catalogue sorts up to half a million assets; here the stable parallel
// sort is measured against std::stable_sort on a million keyed records, once
// on the whole pool and once limited to one thread (the peer has one), so
// both ratios are printed.
#include <tbb/global_control.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "bench_main.hpp"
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

void stable_sort_ours(benchmark::State& state, bool one_thread) {
  ravlin::threads::init_worker_pool();
  // The smallest limit in force wins: this one leaves the pool no workers.
  std::optional<tbb::global_control> limit;
  if (one_thread) limit.emplace(tbb::global_control::max_allowed_parallelism, 1);
  for (auto _ : state) {
    state.PauseTiming();
    auto records = input();
    state.ResumeTiming();
    ravlin::threads::parallel_stable_sort(records.begin(), records.end(), by_kind_then_key);
    benchmark::DoNotOptimize(records.data());
  }
}

void stable_sort_peer(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto records = input();
    state.ResumeTiming();
    std::stable_sort(records.begin(), records.end(), by_kind_then_key);
    benchmark::DoNotOptimize(records.data());
  }
}

}  // namespace

BENCHMARK_CAPTURE(stable_sort_ours, pool, false)
    ->Name("stable_sort_1M_pool/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(stable_sort_peer)
    ->Name("stable_sort_1M_pool/peer=std::stable_sort")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(stable_sort_ours, one_thread, true)
    ->Name("stable_sort_1M_one_thread/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(stable_sort_peer)
    ->Name("stable_sort_1M_one_thread/peer=std::stable_sort")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
