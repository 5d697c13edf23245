#pragma once
// Figures measured against a goal: ours and its peer run alternately in one
// process (one untimed warm-up round each, then `rounds` timed rounds each),
// the medians compared, and one line printed per figure:
//
//   FIGURE <name> | ours <ms> | peer <ms> (<peer>) | ratio <peer / ours> | goal <goal> | met / missed
//
// Each side is a callable that does its own untimed setup and returns the
// seconds of the part it times. The rounds are KESTRUNE_BENCH_ROUNDS
// (default 7).

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace bench_figures {

inline int rounds() {
  if (const char* text = std::getenv("KESTRUNE_BENCH_ROUNDS")) return std::max(1, std::atoi(text));
  return 7;
}

// Seconds that f() takes.
template <class F>
double seconds_of(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Figure {
  double ours = 0;  // seconds, median
  double peer = 0;
  double ratio() const { return ours > 0 ? peer / ours : 0.0; }
};

inline Figure alternate(const std::function<double()>& ours, const std::function<double()>& peer,
                        int count = rounds()) {
  (void)ours();
  (void)peer();
  std::vector<double> o, p;
  for (int i = 0; i < count; ++i) {
    o.push_back(ours());
    p.push_back(peer());
  }
  return {median(o), median(p)};
}

// Minor page faults of the process so far.
inline long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Big blocks that the C library frees stay with the process, so a round
// that allocates what the last one freed reuses memory already touched
// instead of taking fresh pages (and a page fault for every 4 KiB of them)
// from the system. One heap for every thread and fixed limits also stop the
// C library from moving its own limits as blocks come and go, which made
// rounds fast or slow by turns.
inline void keep_freed_memory() {
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

// As alternate, after warm-up rounds (at most `warm_ups`) until a round of
// both sides takes no page fault; `faults` receives the page faults of the
// timed rounds.
inline Figure alternate_settled(const std::function<double()>& ours, const std::function<double()>& peer,
                                long& faults, int warm_ups = 10, int count = rounds()) {
  for (int i = 0; i < warm_ups; ++i) {
    const long before = minor_faults();
    (void)ours();
    (void)peer();
    if (minor_faults() == before) break;
  }
  const long before = minor_faults();
  std::vector<double> o, p;
  for (int i = 0; i < count; ++i) {
    o.push_back(ours());
    p.push_back(peer());
  }
  faults = minor_faults() - before;
  return {median(o), median(p)};
}

// A goal of 0 or less marks a figure printed for information ("info").
inline void print(const std::string& name, const Figure& f, const std::string& peer_name, double goal,
                  const std::string& goal_text) {
  std::printf("FIGURE %s | ours %.3f ms | peer %.3f ms (%s) | ratio %.3f | goal %s | %s\n", name.c_str(),
              f.ours * 1e3, f.peer * 1e3, peer_name.c_str(), f.ratio(), goal_text.c_str(),
              goal <= 0 ? "info" : f.ratio() >= goal ? "met" : "missed");
  std::fflush(stdout);
}

// Processors this process may run on (taskset narrows it).
inline unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

// 1, 2, 4, ... up to `most`, and `most` itself.
inline std::vector<unsigned> thread_counts(unsigned most) {
  std::vector<unsigned> counts;
  for (unsigned p = 1; p < most; p *= 2) counts.push_back(p);
  counts.push_back(std::max(1u, most));
  return counts;
}

}  // namespace bench_figures
