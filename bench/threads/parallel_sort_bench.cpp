// The catalogue sorts up to half a million assets; here the stable parallel
// sort is measured against std::stable_sort on a million keyed records.
#include <algorithm>
#include <cstdint>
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

void stable_sort_ours(benchmark::State& state) {
  ravlin::threads::init_worker_pool();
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

BENCHMARK(stable_sort_ours)->Name("stable_sort_1M/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(stable_sort_peer)->Name("stable_sort_1M/peer=std::stable_sort")->Unit(benchmark::kMillisecond)->UseRealTime();
