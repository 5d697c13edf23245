/*
 * Turns search-box text into a SearchQuery of number ranges and include or exclude terms, and
 * filters names against it. parse_search_query lowercases the text and splits it on commas into a
 * bounded number of pieces. filter_packed works on names packed end to end in one text with an end
 * offset per name. filter_parts splits that work across the worker pool. When the query has an
 * include term, the filter jumps from one find of that term to the next instead of testing every
 * name. parse_search and clear_search pass the query to the asset manager, clear the selection and
 * reset the visible rows.
 */
#include "ravlin/app/search.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ravlin/app/app_state.hpp"
#include "ravlin/app/task.hpp"
#include "ravlin/threads/worker_pool.hpp"
#include "ravlin/utils/unicode_case.hpp"
#include "ravlin/utils/utf8.hpp"

namespace ravlin::app {

namespace {

struct NumberKey {
  std::string_view key;
  SearchNumber number;
};

// Keys are matched as prefixes of the lowercased piece in this order; the text after the key goes
// to apply_limit.
constexpr std::array<NumberKey, kSearchNumberCount> kNumberKeys = {{
    {"bonecount:", SearchNumber::BoneCount},
    {"meshcount:", SearchNumber::MeshCount},
    {"framecount:", SearchNumber::FrameCount},
    {"framerate:", SearchNumber::FrameRate},
    {"width:", SearchNumber::Width},
    {"height:", SearchNumber::Height},
    {"channels:", SearchNumber::Channels},
}};

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Skips leading white space one decoded character at a time; end moves past each non-white
// character, so trailing white space is left out. Example: "  ab  " gives "ab"; all-white text
// gives an empty view.
std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(utils::decode_utf8(text, next))) break;
    begin = next;
  }
  std::size_t end = begin;  // just past the last character that is not white space
  for (std::size_t pos = begin; pos < text.size();) {
    if (!is_white_space(utils::decode_utf8(text, pos))) end = pos;
  }
  return text.substr(begin, end - begin);
}

// A decimal u32: an optional "+", then one or more digits, nothing else.
std::optional<std::uint32_t> read_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars fails on overflow, so "4294967296" gives no value.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Applies a key's value to its range; a value that is no number changes nothing.
void apply_limit(U32Range& range, std::string_view value) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  auto with = [&](std::size_t operator_length, auto&& set) {
    if (const auto n = read_u32(value.substr(operator_length))) set(*n);
  };
  // Two-character operators are tested first so that ">=5" is not read as ">" followed by "=5".
  // Strict bounds move by one: "<5" sets max 4 and ">5" sets min 6, clamped at the ends of the u32
  // range instead of wrapping. A bare number sets both ends.
  if (value.starts_with(">=")) {
    with(2, [&](std::uint32_t n) { range.min = n; });
  } else if (value.starts_with("<=")) {
    with(2, [&](std::uint32_t n) { range.max = n; });
  } else if (value.starts_with('<')) {
    with(1, [&](std::uint32_t n) { range.max = n == 0 ? 0 : n - 1; });
  } else if (value.starts_with('>')) {
    with(1, [&](std::uint32_t n) { range.min = n == kMax ? kMax : n + 1; });
  } else {
    with(0, [&](std::uint32_t n) { range.min = range.max = n; });
  }
}

}  // namespace

// Empty text gives no query. The last slot takes the rest of the text, commas included. Each piece
// adds at most one term, so next_slot never passes the slots, and pieces that trim to nothing
// leave no gap. Example: "cat, !dog,width:>100" gives include "cat", exclude "dog" and a width
// minimum of 101.
std::optional<SearchQuery> parse_search_query(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::string lower = utils::to_lowercase(text);
  SearchQuery query;
  std::size_t next_slot = 0;
  auto add_term = [&](SearchTerm::Kind kind, std::string_view term) {
    if (!term.empty()) query.terms[next_slot++] = SearchTerm{kind, std::string(term)};
  };

  std::string_view rest = lower;
  for (std::size_t piece_index = 0; piece_index < kSearchTermSlots; ++piece_index) {
    std::string_view piece = rest;
    const std::size_t comma = rest.find(',');
    const bool last = piece_index + 1 == kSearchTermSlots || comma == std::string_view::npos;
    if (!last) {
      piece = rest.substr(0, comma);
      rest.remove_prefix(comma + 1);
    }

    // Keys are looked for before trimming, so " width:5" becomes a plain include term.
    const auto key = std::find_if(kNumberKeys.begin(), kNumberKeys.end(),
                                  [&](const NumberKey& k) { return piece.starts_with(k.key); });
    if (key != kNumberKeys.end()) {
      const std::string_view value = piece.substr(key->key.size());
      // A key with nothing after it leaves its range unchanged.
      if (!value.empty()) apply_limit(query.range(key->number), value);
    } else if (piece.starts_with('!')) {
      add_term(SearchTerm::Kind::Exclude, trim(piece.substr(1)));
    } else {
      add_term(SearchTerm::Kind::Include, trim(piece));
    }
    if (last) break;
  }
  return query;
}

// Every range must hold; then terms are checked in slot order up to the first Empty. lower_name
// must already be lowercase to compare with the lowercased terms.
bool SearchQuery::matches(std::string_view lower_name, const SearchNumbers& numbers) const {
  for (std::size_t i = 0; i < kSearchNumberCount; ++i) {
    if (!ranges[i].contains(numbers[i])) return false;
  }
  for (const SearchTerm& term : terms) {
    if (term.kind == SearchTerm::Kind::Empty) break;
    const bool holds = lower_name.find(term.text) != std::string_view::npos;
    if (holds != (term.kind == SearchTerm::Kind::Include)) return false;
  }
  return true;
}

namespace {

// Runs part(begin, end, out) over contiguous parts of [0, count) on the
// pool, each part appending its ascending positions to its own list, and
// joins the lists in order.
template <class Part>
std::vector<std::size_t> filter_parts(std::size_t count, const Part& part) {
  constexpr std::size_t kMinPart = 4096;
  const std::size_t wanted = std::max<std::size_t>(1, 4 * std::size_t{threads::worker_pool_size()});
  // Example: 10000 names on a pool of 8 give wanted 32, and 10000/4096 gives 2 parts of 5000.
  // Below 8192 names there is one part, run on the calling thread.
  const std::size_t parts_count = std::max<std::size_t>(1, std::min(wanted, count / kMinPart));
  const std::size_t part_size = (count + parts_count - 1) / parts_count;

  std::vector<std::vector<std::size_t>> parts(parts_count);
  auto run_part = [&](std::size_t i) {
    // Clamping keeps every part inside [0, count) when the rounded-up part size overshoots.
    const std::size_t begin = std::min(count, i * part_size);
    part(begin, std::min(count, begin + part_size), parts[i]);
  };
  if (parts_count == 1) {
    run_part(0);
    return std::move(parts[0]);
  }
  threads::parallel_for(0, parts_count, run_part);

  std::size_t total = 0;
  for (const auto& found : parts) total += found.size();
  std::vector<std::size_t> result;
  result.reserve(total);
  for (const auto& found : parts) result.insert(result.end(), found.begin(), found.end());
  return result;
}

}  // namespace

// Gives the same answer as text.find(term, from).
std::size_t find_term(std::string_view text, std::string_view term, std::size_t from) {
#if defined(__SSE2__)
  // Sixteen places at a time: those holding the term's first byte with its
  // last byte where it belongs; only those are compared in full.
  const std::size_t k = term.size();
  if (k >= 2 && from <= text.size()) {
    const char* const data = text.data();
    const __m128i first = _mm_set1_epi8(term.front());
    const __m128i last = _mm_set1_epi8(term.back());
    std::size_t at = from;
    // Each block tests sixteen start positions at once, comparing the first byte there and the
    // last byte at offset k-1. Candidates are checked lowest bit first, so the earliest match is
    // returned, and memcmp checks only the k-2 middle bytes. The loop stops before a tail load
    // would pass the text's end, and find searches the remainder.
    for (; at + (k - 1) + 16 <= text.size(); at += 16) {
      const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      const __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + k - 1));
      auto mask = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(heads, first), _mm_cmpeq_epi8(tails, last))));
      while (mask != 0) {
        const auto bit = static_cast<std::size_t>(std::countr_zero(mask));
        if (std::memcmp(data + at + bit + 1, term.data() + 1, k - 2) == 0) return at + bit;
        mask &= mask - 1;
      }
    }
    return text.find(term, at);
  }
#endif
  return text.find(term, from);
}

namespace {

// The first position in [from, end) whose name ends after byte `at`
// (ascending ends): a gallop from `from`, then a binary search.
std::size_t name_holding(std::span<const std::size_t> ends, std::size_t from, std::size_t end, std::size_t at) {
  // Doubles the step while the name at lo+step still ends at or before at, then binary-searches
  // the bracket. Returns end when no name in range ends after at. Example: ends {3,7,12,20}, from
  // 0, at 8: lo becomes 1, the search runs over {7,12,20}, giving name 2, which covers bytes 7 to
  // 12.
  std::size_t step = 1;
  std::size_t lo = from;
  while (lo + step < end && ends[lo + step] <= at) {
    lo += step;
    step *= 2;
  }
  const std::size_t hi = std::min(end, lo + step + 1);
  return static_cast<std::size_t>(std::upper_bound(ends.begin() + static_cast<std::ptrdiff_t>(lo),
                                                   ends.begin() + static_cast<std::ptrdiff_t>(hi), at) -
                                  ends.begin());
}

}  // namespace

// Positions come back ascending, whatever the split into parts.
std::vector<std::size_t> filter_positions(std::size_t count, const std::function<bool(std::size_t)>& matches) {
  return filter_parts(count, [&](std::size_t begin, std::size_t end, std::vector<std::size_t>& out) {
    for (std::size_t p = begin; p < end; ++p) {
      if (matches(p)) out.push_back(p);
    }
  });
}

std::vector<std::size_t> filter_packed(const PackedNames& names, const SearchQuery& query) {
  // Name p spans the text from ends[p-1] (0 for the first name) to ends[p]; only positions present
  // in both lists are filtered.
  const std::size_t count = std::min(names.ends.size(), names.numbers.size());
  const auto name = [&](std::size_t p) {
    const std::size_t begin = p == 0 ? 0 : names.ends[p - 1];
    return names.text.substr(begin, names.ends[p] - begin);
  };
  const auto full_test = [&](std::size_t p) { return query.matches(name(p), names.numbers[p]); };
  const auto held = std::find_if(query.terms.begin(), query.terms.end(),
                                 [](const SearchTerm& t) { return t.kind != SearchTerm::Kind::Exclude; });
  // Terms sit in slots without gaps, so a first non-exclude slot that is Empty means the query has
  // no include term.
  const bool has_held = held != query.terms.end() && held->kind == SearchTerm::Kind::Include;
  const std::string_view term = has_held ? std::string_view(held->text) : std::string_view();

  return filter_parts(count, [&](std::size_t begin, std::size_t end, std::vector<std::size_t>& out) {
    if (!has_held) {
      for (std::size_t p = begin; p < end; ++p) {
        if (full_test(p)) out.push_back(p);
      }
      return;
    }
    // Every match holds this term: find it in the part's stretch of text and
    // test the name each find lands in, then go on after that name.
    const std::string_view stretch = names.text.substr(0, end == 0 ? 0 : names.ends[end - 1]);
    std::size_t at = begin == 0 ? 0 : names.ends[begin - 1];
    std::size_t p = begin;
    while (p < end) {
      const std::size_t found = find_term(stretch, term, at);
      if (found == std::string_view::npos) break;
      p = name_holding(names.ends, p, end, found);
      if (p >= end) break;
      // A find that runs past its name's end spans two names. Any later find starting in that name
      // would end even further past it, so the name is passed over.
      if (found + term.size() <= names.ends[p] && full_test(p)) out.push_back(p);
      // Searching resumes after the name just tested, so each name is tested at most once.
      at = names.ends[p];
      ++p;
    }
  });
}

namespace {

// After a new or cleared search: the built rows start at the top and the
// list scrolls there.
Task reset_list(AppState& state) {
  state.first_row = 0;
  // Builds at most the first 50 rows of the new results.
  state.end_row = std::min(state.asset_manager->visible_count(), std::uint64_t{50});
  return Task::message(main_window_list(ListAction{ListAction::ScrollToTop{}}));
}

}  // namespace

Task parse_search(std::string_view text, AppState& state) {
  // Empty text is handled as clearing, so parse_search_query always yields a query below.
  if (text.empty()) {
    std::string empty;
    return clear_search(empty, state);
  }
  state.selection.clear();
  state.asset_manager->search_assets(parse_search_query(text));
  return reset_list(state);
}

Task clear_search(std::string& search_text, AppState& state) {
  // Also empties the caller's search text.
  search_text.clear();
  state.selection.clear();
  state.asset_manager->search_assets(std::nullopt);
  return reset_list(state);
}

}  // namespace ravlin::app
