/*
 * Tests for asset search. parse_search_query turns comma-separated text into lowercase include or
 * exclude terms and a numeric range per SearchNumber, and SearchQuery::matches applies them to a
 * name and its numbers. filter_positions and filter_packed must return the same positions, in list
 * order, as testing each row in turn; filter_packed works over names packed end to end in one
 * string. find_term must agree with std::string_view::find.
 */
#include "ravlin/app/search.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>

namespace ravlin::app {
namespace {

// kMax is the open upper bound; every range defaults to 0 to kMax.
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
using Kind = SearchTerm::Kind;

struct ParseCase {
  const char* text;
  std::vector<SearchTerm> terms;
  std::vector<std::pair<SearchNumber, U32Range>> ranges;  // every other range stays 0 to max
};

// Terms fill the leading slots in order; listed ranges overwrite their number's default.
SearchQuery expected_query(const ParseCase& c) {
  SearchQuery q;
  for (std::size_t i = 0; i < c.terms.size(); ++i) q.terms[i] = c.terms[i];
  for (const auto& [number, range] : c.ranges) q.range(number) = range;
  return q;
}

// Rules shown by the table: ">50" becomes 51..max, and "<1" or "<0" becomes 0..0. ">4294967295"
// saturates at max..max, while 4294967296 sets no range. A plain or "+" value is exact. A "-"
// sign, a space, an empty value or trailing junk sets no range and adds no term. The fifth term
// keeps the rest of the text, commas included.
TEST(ParseSearch, Table) {
  // Each comparison overwrites only the bound it names. "width:>5,width:<100" gives 6..99, and
  // "width:5,width:>3" turns 5..5 into 4..5. A part after ", " is taken verbatim as an include
  // term, so "!" and field prefixes do not apply there. Empty parts are skipped, and Unicode
  // spaces are trimmed.
  const std::vector<ParseCase> cases = {
      {"   ", {}, {}},
      {"Body", {{Kind::Include, "body"}}, {}},
      {"  body\t", {{Kind::Include, "body"}}, {}},
      {"!lod", {{Kind::Exclude, "lod"}}, {}},
      {"! lod ", {{Kind::Exclude, "lod"}}, {}},
      {"!", {}, {}},
      {"bonecount:>50", {}, {{SearchNumber::BoneCount, {51, kMax}}}},
      {"framerate:<1", {}, {{SearchNumber::FrameRate, {0, 0}}}},
      {"bonecount:<0", {}, {{SearchNumber::BoneCount, {0, 0}}}},
      {"meshcount:>4294967295", {}, {{SearchNumber::MeshCount, {kMax, kMax}}}},
      {"meshcount:4294967296", {}, {}},
      {"framecount:>=10", {}, {{SearchNumber::FrameCount, {10, kMax}}}},
      {"channels:<=2", {}, {{SearchNumber::Channels, {0, 2}}}},
      {"width:+512", {}, {{SearchNumber::Width, {512, 512}}}},
      {"width:-512", {}, {}},
      {"width: 512", {}, {}},
      {"width:", {}, {}},
      {"width:>", {}, {}},
      {"width:+", {}, {}},
      {"width:5x", {}, {}},
      {"WIDTH:>=1024", {}, {{SearchNumber::Width, {1024, kMax}}}},
      {"a,b,c,d,e,f",
       {{Kind::Include, "a"}, {Kind::Include, "b"}, {Kind::Include, "c"}, {Kind::Include, "d"}, {Kind::Include, "e,f"}},
       {}},
      {"width:512, height:512", {{Kind::Include, "height:512"}}, {{SearchNumber::Width, {512, 512}}}},
      {"!width:5", {{Kind::Exclude, "width:5"}}, {}},
      {"width:>5,width:<100", {}, {{SearchNumber::Width, {6, 99}}}},
      {"width:5,width:>3", {}, {{SearchNumber::Width, {4, 5}}}},
      {"a, !lod", {{Kind::Include, "a"}, {Kind::Include, "!lod"}}, {}},
      {"height:7,,x", {{Kind::Include, "x"}}, {{SearchNumber::Height, {7, 7}}}},
      {"\xC3\x84rger\xE2\x80\x83", {{Kind::Include, "\xC3\xA4rger"}}, {}},  // "Ärger" + em space
  };
  for (const ParseCase& c : cases) {
    const auto query = parse_search_query(c.text);
    ASSERT_TRUE(query.has_value()) << c.text;
    EXPECT_EQ(*query, expected_query(c)) << c.text;
  }
}

// Empty text yields no query at all, whereas whitespace-only text yields a query that matches
// everything.
TEST(ParseSearch, EmptyTextClearsTheSearch) { EXPECT_FALSE(parse_search_query("").has_value()); }

// "bonecount:>50" holds for model70 because 70 lies in 51..max; ">70" needs 71.
TEST(SearchQuery, MatchesTermsAndRanges) {
  const SearchNumbers model70 = {70, 3, 0, 0, 0, 0, 0};
  const SearchNumbers image = {0, 0, 0, 0, 512, 256, 0};
  struct Case {
    const char* text;
    const char* name;
    const SearchNumbers& numbers;
    bool expected;
  };
  const Case cases[] = {
      {"body", "characters/body_lod0", model70, true},
      {"BODY", "characters/body_lod0", model70, true},
      {"!lod", "characters/body_lod0", model70, false},
      {"body,!head", "characters/body_lod0", model70, true},
      {"bonecount:>50", "characters/body_lod0", model70, true},
      {"bonecount:>70", "characters/body_lod0", model70, false},
      {"bonecount:>50", "textures/wall", image, false},
      {"framerate:<1", "textures/wall", image, true},
      {"width:512,height:>=256", "textures/wall", image, true},
      {"width:512, height:512", "textures/wall", image, false},
      {"   ", "anything", image, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_search_query(c.text)->matches(c.name, c.numbers), c.expected) << c.text << " / " << c.name;
  }
}

// filter_positions must return exactly the sequential hits in ascending order; zero rows or a
// never-true predicate give an empty list.
TEST(FilterPositions, ParallelEqualsSequentialInListOrder) {
  std::mt19937 rng(7);
  std::vector<std::uint32_t> values(100'000);
  for (auto& v : values) v = rng() % 1000;
  auto pred = [&](std::size_t p) { return values[p] % 7 == 3; };

  std::vector<std::size_t> sequential;
  for (std::size_t p = 0; p < values.size(); ++p) {
    if (pred(p)) sequential.push_back(p);
  }
  EXPECT_EQ(filter_positions(values.size(), pred), sequential);
  EXPECT_TRUE(filter_positions(0, pred).empty());
  EXPECT_TRUE(filter_positions(values.size(), [](std::size_t) { return false; }).empty());
}

// Names packed one after the other, as the catalogue keeps them.
struct Packed {
  // `ends[p]` is the offset one past name p. Adding "ab" then "xa" gives text "abxa" with ends {2,
  // 4}, so name(1) spans 2 to 4.
  std::string text;
  std::vector<std::size_t> ends;
  std::vector<SearchNumbers> numbers;

  void add(std::string_view name, SearchNumbers n = {}) {
    text += name;
    ends.push_back(text.size());
    numbers.push_back(n);
  }
  std::string_view name(std::size_t p) const {
    const std::size_t begin = p == 0 ? 0 : ends[p - 1];
    return std::string_view(text).substr(begin, ends[p] - begin);
  }
  PackedNames view() const { return {text, ends, numbers}; }
  // This reference result tests each name alone, so no match can span two names.
  std::vector<std::size_t> one_by_one(const SearchQuery& q) const {
    std::vector<std::size_t> found;
    for (std::size_t p = 0; p < ends.size(); ++p) {
      if (q.matches(name(p), numbers[p])) found.push_back(p);
    }
    return found;
  }
};

TEST(FilterPacked, SameRowsAsTestingEachName) {
  // A term that only the join of two neighbours holds ("xa" + "bx"), empty
  // names, a term at the very start and end of the text, a non-ASCII term,
  // limits, excludes before the held term.
  Packed small;
  for (const char* n : {"ab", "xa", "bx", "", "", "cab", "zz", "café_ab", "a", "b", "ab"}) small.add(n);
  // Only "cab" (position 5) gets width 512, so "ab,width:512" yields {5}.
  small.numbers[5][static_cast<std::size_t>(SearchNumber::Width)] = 512;
  // "!a,b" keeps names holding b without a: "bx" and "b", positions 2 and 9. "!c,ab" drops "cab"
  // and "café_ab", leaving 0 and 10. "xab" and "abx" occur only across name boundaries, so they
  // find nothing.
  const std::vector<std::pair<const char*, std::vector<std::size_t>>> cases = {
      {"ab", {0, 5, 7, 10}},
      {"a", {0, 1, 5, 7, 8, 10}},
      {"b", {0, 2, 5, 7, 9, 10}},
      {"xab", {}},
      {"abx", {}},
      {"café", {7}},
      {"é_a", {7}},
      {"!zz", {0, 1, 2, 3, 4, 5, 7, 8, 9, 10}},
      {"!a,b", {2, 9}},
      {"!c,ab", {0, 10}},
      {"ab,width:512", {5}},
      {"width:512", {5}},
      {"zzz", {}},
      {"   ", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"a,b,!x", {0, 5, 7, 10}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(filter_packed(small.view(), *parse_search_query(text)), expected) << text;
  }

  // Large enough for many parts, with hits in and across many names.
  Packed large;
  std::mt19937 rng(11);
  for (std::size_t i = 0; i < 200'000; ++i) {
    std::string name = "set_" + std::to_string(rng() % 61) + "/image_" + std::to_string(i);
    if (rng() % 5 == 0) name += "_lod" + std::to_string(rng() % 3);
    large.add(name, {0, 0, 0, 0, static_cast<std::uint32_t>(rng() % 4096), 0, 0});
  }
  // "9set" can occur only where one name's trailing digit meets the next name's "set_", so the
  // expected result comes out empty.
  for (const char* text : {"image_12", "lod1", "_", "2/image_9", "!lod,image_1", "image_77,width:>2000", "set_6",
                           "9set"}) {
    const auto query = parse_search_query(text);
    const auto expected = large.one_by_one(*query);
    EXPECT_EQ(filter_packed(large.view(), *query), expected) << text;
  }
  // A catalogue with no names finds nothing.
  EXPECT_TRUE(filter_packed(Packed{}.view(), *parse_search_query("a")).empty());
}

TEST(FindTerm, FindsWhatStringFindFinds) {
  // A small alphabet makes many near misses; every start and every length
  // up to past a block of sixteen, matches at the very end included.
  std::mt19937 rng(5);
  // An alphabet of three letters makes partial matches frequent.
  std::string text(300, 'a');
  for (char& c : text) c = "abc"[rng() % 3];
  for (std::size_t length = 1; length <= 20; ++length) {
    for (std::size_t trial = 0; trial < 20; ++trial) {
      const std::size_t at = rng() % (text.size() - length + 1);
      // Even trials copy a substring, which is a sure hit. Odd trials replace the last letter with
      // 'c', which may or may not occur.
      const std::string term = trial % 2 == 0 ? text.substr(at, length) : text.substr(at, length - 1) + "c";
      for (std::size_t from = 0; from <= text.size(); from += 7) {
        ASSERT_EQ(find_term(text, term, from), std::string_view(text).find(term, from)) << term << " from " << from;
      }
      // A start one past the end must give npos.
      ASSERT_EQ(find_term(text, term, text.size() + 1), std::string_view::npos);
    }
  }
  // A 17-letter term ending at the last character crosses a block of sixteen and matches at the
  // very end.
  EXPECT_EQ(find_term(text, text.substr(text.size() - 17), 0), text.size() - 17);
  EXPECT_EQ(find_term("", "ab", 0), std::string_view::npos);
}

}  // namespace
}  // namespace ravlin::app
