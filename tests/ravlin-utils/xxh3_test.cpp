/*
 * Checks xxh3_64 against fixed 64-bit results, first for four text inputs and then for a byte
 * vector.
 */
#include "ravlin/utils/xxh3.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Expected values from the reference xxhsum tool (xxhsum -H3).
TEST(Xxh3, MatchesTheReferenceTool) {
  struct Case {
    const char* text;
    std::uint64_t hash;
  };
  for (const Case& c : {Case{"", 0x2D06800538D394C2ull}, Case{"a", 0xE6C632B61E964E1Full},
                        Case{"abc", 0x78AF5F94892F3950ull},
                        Case{"models/characters/bj.model", 0x107A61CF69349226ull}})
    EXPECT_EQ(ravlin::utils::xxh3_64(c.text), c.hash) << '"' << c.text << '"';

  // A value-initialised vector of 1000 bytes is all zeros.
  std::vector<std::byte> zeros(1000);
  EXPECT_EQ(ravlin::utils::xxh3_64(zeros), 0x24C1EA6074DD588Cull);
}

}  // namespace
