#include "ravlin/utils/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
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

TEST(Utf8, Boundaries) {
  // a, e-acute (2 bytes), euro sign (3 bytes), U+1F600 (4 bytes): starts at 0, 1, 3, 6; end 10.
  const std::string mixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  // Two stray continuation bytes, then "a" and one more stray.
  const std::string stray =
      "\x80\x80"
      "a\x80";
  // A three-byte lead cut short after one continuation, then "b".
  const std::string cut =
      "\xE2\x82"
      "b";
  struct Case {
    std::string_view text;
    std::size_t pos;
    std::size_t previous;
    std::size_t next;
  };
  const Case cases[] = {
      {"", 0, 0, 0},      {"abc", 0, 0, 1},   {"abc", 1, 0, 2}, {"abc", 3, 2, 3},
      {mixed, 0, 0, 1},   {mixed, 1, 0, 3},   {mixed, 2, 1, 3},  // inside the 2-byte sequence
      {mixed, 3, 1, 6},   {mixed, 4, 3, 6},                      // inside the 3-byte sequence
      {mixed, 6, 3, 10},  {mixed, 9, 6, 10},                     // on the last byte of the 4-byte sequence
      {mixed, 10, 6, 10}, {mixed, 11, 6, 10},                    // past the end
      {stray, 0, 0, 2},   {stray, 1, 0, 2},   {stray, 2, 0, 4}, {stray, 4, 2, 4},
      {cut, 0, 0, 2},     {cut, 2, 0, 3},     {cut, 3, 2, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_previous_boundary(c.text, c.pos), c.previous) << c.text << " at " << c.pos;
    EXPECT_EQ(utf8_next_boundary(c.text, c.pos), c.next) << c.text << " at " << c.pos;
  }
}

}  // namespace
}  // namespace ravlin::utils
