/*
 * Runs the registered benchmarks through a console reporter that also pairs each "<case>/ours" run
 * with its "<case>/peer=<name>" run, then prints peer time over our time for every case that got
 * both. ReportRuns collects the times during the run, so main must call PrintRatios only after
 * RunSpecifiedBenchmarks returns.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Prints the usual table and keeps each benchmark's real time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Pair {
    double ours = 0, peer = 0;
    std::string peer_name;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      std::string name = run.benchmark_name();
      // Strips a time-mode suffix, so "x/ours/real_time" still ends in "/ours".
      for (const char* suffix : {"/real_time", "/process_time", "/manual_time"}) {
        std::string tail(suffix);
        if (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
          name.resize(name.size() - tail.size());
      }
      double time = run.GetAdjustedRealTime();
      // "/ours" must end the name: "dct_smooth_2048/ours" keys "dct_smooth_2048"; the six
      // characters of "/peer=" are skipped likewise.
      if (auto cut = name.rfind("/ours"); cut != std::string::npos && cut + 5 == name.size()) {
        pairs_[name.substr(0, cut)].ours = time;
      } else if (auto peer = name.find("/peer="); peer != std::string::npos) {
        Pair& pair = pairs_[name.substr(0, peer)];
        pair.peer = time;
        pair.peer_name = name.substr(peer + 6);
      }
    }
  }

  void PrintRatios() const {
    std::printf("\nratios (peer time / our time; above 1 means ours is faster):\n");
    for (const auto& [name, pair] : pairs_) {
      // A case lacking either side keeps a zero time and is left out.
      if (pair.ours <= 0 || pair.peer <= 0) continue;
      std::printf("%s: %.3f  (vs %s)\n", name.c_str(), pair.peer / pair.ours, pair.peer_name.c_str());
    }
  }

 private:
  // Ordered by case name, which fixes the printed order.
  std::map<std::string, Pair> pairs_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
