#include "ravlin/utils/utf8.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ravlin::utils {
namespace {

TEST(Utf8, ToUtf16Nul) {
  struct Case {
    std::string text;
    std::vector<char16_t> units;
  };
  const Case cases[] = {
      {"", {0}},
      {"abc", {0x61, 0x62, 0x63, 0}},
      {"C:\\Spiele\\\xC3\xA4", {0x43, 0x3A, 0x5C, 0x53, 0x70, 0x69, 0x65, 0x6C, 0x65, 0x5C, 0xE4, 0}},
      {"\xE2\x82\xAC", {0x20AC, 0}},              // euro sign, three bytes
      {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00, 0}},  // U+1F600 as a surrogate pair
      {"a\xFF"
       "b",
       {0x61, 0xFFFD, 0x62, 0}},  // ill-formed byte
  };
  for (const Case& c : cases) EXPECT_EQ(to_utf16_nul(c.text), c.units) << c.text;
}

}  // namespace
}  // namespace ravlin::utils
