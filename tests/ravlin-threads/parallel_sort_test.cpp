#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ravlin/threads/worker_pool.hpp"

namespace {

struct Item {
  std::uint32_t key;
  std::uint32_t position;  // input order, to see that equal keys keep it
  bool operator==(const Item&) const = default;
};

std::vector<Item> random_items(std::size_t n, std::uint32_t distinct_keys, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Item> items(n);
  for (std::size_t i = 0; i < n; ++i) items[i] = {static_cast<std::uint32_t>(rng() % distinct_keys), static_cast<std::uint32_t>(i)};
  return items;
}

TEST(ParallelStableSort, MatchesStdStableSortOnAMillionItems) {
  auto by_key = [](const Item& a, const Item& b) { return a.key < b.key; };
  // Few distinct keys make long runs of equal keys whose order must survive.
  for (std::uint32_t distinct : {7u, 1000u, 1u << 30}) {
    auto items = random_items(1'000'000, distinct, distinct);
    auto expected = items;
    std::stable_sort(expected.begin(), expected.end(), by_key);
    ravlin::threads::parallel_stable_sort(items.begin(), items.end(), by_key);
    ASSERT_TRUE(items == expected) << distinct << " distinct keys";
  }
}

TEST(ParallelStableSort, SmallAndOddSizes) {
  for (std::size_t n : {0u, 1u, 2u, 16385u, 100003u}) {
    auto items = random_items(n, 10, static_cast<std::uint32_t>(n));
    auto expected = items;
    auto by_key = [](const Item& a, const Item& b) { return a.key < b.key; };
    std::stable_sort(expected.begin(), expected.end(), by_key);
    ravlin::threads::parallel_stable_sort(items.begin(), items.end(), by_key);
    ASSERT_TRUE(items == expected) << n << " items";
  }
}

TEST(ParallelStableSort, SameOrderOnOneThreadAndWithMovedStrings) {
  // The pool limited to the calling thread, and elements that own memory
  // (every move between the range and the scratch buffer must keep them).
  ravlin::threads::init_worker_pool();  // started before the limit, as in the program
  const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  for (std::size_t n : {20000u, 65537u}) {
    const auto items = random_items(n, 50, static_cast<std::uint32_t>(n));
    std::vector<std::pair<std::string, std::uint32_t>> texts;
    for (const Item& item : items) texts.emplace_back("name_" + std::to_string(item.key), item.position);
    auto expected = texts;
    auto by_text = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::stable_sort(expected.begin(), expected.end(), by_text);
    ravlin::threads::parallel_stable_sort(texts.begin(), texts.end(), by_text);
    ASSERT_TRUE(texts == expected) << n << " texts";
  }
}

}  // namespace
