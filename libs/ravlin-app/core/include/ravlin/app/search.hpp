#pragma once
// The search box: its text parsed into a SearchQuery, the test of one listed
// asset against a query, and the parallel filter over the shown list.
//
// Syntax: up to five comma-separated pieces (the fifth keeps any further
// commas). A piece that starts with "bonecount:", "meshcount:", "framecount:",
// "framerate:", "width:", "height:" or "channels:" limits that number
// (">=N", "<=N", "<N", ">N" or "N"); a piece that starts with "!" excludes
// names holding the rest; any other piece is a name that must be held.
// Everything is lower-cased first.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ravlin::app {

struct SearchTerm {
  enum class Kind : std::uint8_t { Empty, Include, Exclude };
  Kind kind = Kind::Empty;
  std::string text;  // lower-case, trimmed, never empty for Include and Exclude

  friend bool operator==(const SearchTerm&, const SearchTerm&) = default;
};

// Both bounds inclusive.
struct U32Range {
  std::uint32_t min = 0;
  std::uint32_t max = std::numeric_limits<std::uint32_t>::max();

  bool contains(std::uint32_t value) const { return min <= value && value <= max; }
  friend bool operator==(const U32Range&, const U32Range&) = default;
};

// The numbers a search can limit, in the order of the search keys.
enum class SearchNumber : std::uint8_t {
  BoneCount,
  MeshCount,
  FrameCount,
  FrameRate,
  Width,
  Height,
  Channels,
};
inline constexpr std::size_t kSearchNumberCount = 7;
inline constexpr std::size_t kSearchTermSlots = 5;

// One asset's numbers as the search sees them; 0 where its kind has none.
using SearchNumbers = std::array<std::uint32_t, kSearchNumberCount>;

struct SearchQuery {
  std::array<SearchTerm, kSearchTermSlots> terms;  // in written order, empty slots last
  std::array<U32Range, kSearchNumberCount> ranges;   // indexed by SearchNumber

  U32Range& range(SearchNumber n) { return ranges[static_cast<std::size_t>(n)]; }
  const U32Range& range(SearchNumber n) const { return ranges[static_cast<std::size_t>(n)]; }

  // Whether an asset with this lower-cased name and these numbers matches.
  bool matches(std::string_view lower_name, const SearchNumbers& numbers) const;

  friend bool operator==(const SearchQuery&, const SearchQuery&) = default;
};

// The query of a search box text, or none for an empty text (which clears
// the search). Malformed pieces never fail: a number piece that cannot be
// read is dropped, any piece that is no key is a name term.
std::optional<SearchQuery> parse_search_query(std::string_view text);

// Positions 0 to count - 1 for which `matches` holds, ascending. The test runs
// in parallel on the worker pool over contiguous parts, each part collecting
// its own positions; the parts are joined in list order.
std::vector<std::size_t> filter_positions(std::size_t count, const std::function<bool(std::size_t)>& matches);

// Lower-cased names stored one after the other: name i is
// text[ends[i - 1], ends[i]) (from 0 for the first), with its numbers.
struct PackedNames {
  std::string_view text;
  std::span<const std::size_t> ends;
  std::span<const SearchNumbers> numbers;  // as many as ends
};

// Positions of the names that match `query`, ascending: the same as
// filter_positions over query.matches(name(i), numbers[i]). With a name that
// must be held, each part looks for it through its stretch of `text` at once
// and tests only the names it lands in.
std::vector<std::size_t> filter_packed(const PackedNames& names, const SearchQuery& query);

// text.find(term, from), sixteen bytes a step where the processor allows.
std::size_t find_term(std::string_view text, std::string_view term, std::size_t from);

}  // namespace ravlin::app

namespace ravlin::app {

struct AppState;  // app_state.hpp
struct Task;      // task.hpp

// The search box's text applied: an empty text is clear_search; otherwise
// the selection is cleared, the query given to the game's search_assets,
// the built rows reset to the top and the task scrolls the list to the top
// (MainWindow Component List ScrollToTop). The text stays as it is.
Task parse_search(std::string_view text, AppState& state);
// Empties the text, clears the selection, ends the game's search, resets the
// built rows; the same task.
Task clear_search(std::string& search_text, AppState& state);

}  // namespace ravlin::app
