#pragma once
// What the search reads of every listed asset, by position in the asset key
// list: its lower-cased display name and its search numbers. Built when the
// key list is published, so a keystroke's search builds and lower-cases no
// names; emptied together with the key list.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrune/uninitialised_vector.hpp"
#include "ravlin/app/search.hpp"

namespace kestrune {

class SearchIndex {
 public:
  SearchIndex() = default;
  // The assets' names one after the other in `names`, where each name ends
  // (ascending, the last at names.size()), and their numbers.
  SearchIndex(UninitialisedVector<char> names, UninitialisedVector<std::size_t> name_ends,
              UninitialisedVector<ravlin::app::SearchNumbers> numbers)
      : names_(std::move(names)), name_ends_(std::move(name_ends)), numbers_(std::move(numbers)) {}

  std::size_t size() const { return numbers_.size(); }
  std::string_view name(std::size_t position) const {
    const std::size_t begin = position == 0 ? 0 : name_ends_[position - 1];
    return text().substr(begin, name_ends_[position] - begin);
  }
  const ravlin::app::SearchNumbers& numbers(std::size_t position) const { return numbers_[position]; }
  // Every name and number at once, for the search's scan.
  ravlin::app::PackedNames packed() const { return {text(), name_ends_, numbers_}; }

  void clear() { *this = SearchIndex(); }

 private:
  std::string_view text() const { return std::string_view(names_.data(), names_.size()); }

  UninitialisedVector<char> names_;  // every name, one after the other
  UninitialisedVector<std::size_t> name_ends_;
  UninitialisedVector<ravlin::app::SearchNumbers> numbers_;
};

}  // namespace kestrune
