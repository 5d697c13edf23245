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

#include "ravlin/app/search.hpp"

namespace kestrune {

class SearchIndex {
 public:
  SearchIndex() = default;
  // The assets' names one after the other in `names`, where each name ends
  // (ascending, the last at names.size()), and their numbers.
  SearchIndex(std::string names, std::vector<std::size_t> name_ends, std::vector<ravlin::app::SearchNumbers> numbers)
      : names_(std::move(names)), name_ends_(std::move(name_ends)), numbers_(std::move(numbers)) {}

  std::size_t size() const { return numbers_.size(); }
  std::string_view name(std::size_t position) const {
    const std::size_t begin = position == 0 ? 0 : name_ends_[position - 1];
    return std::string_view(names_).substr(begin, name_ends_[position] - begin);
  }
  const ravlin::app::SearchNumbers& numbers(std::size_t position) const { return numbers_[position]; }
  // Every name and number at once, for the search's scan.
  ravlin::app::PackedNames packed() const { return {names_, name_ends_, numbers_}; }

  void clear() { *this = SearchIndex(); }

 private:
  std::string names_;  // every name, one after the other
  std::vector<std::size_t> name_ends_;
  std::vector<ravlin::app::SearchNumbers> numbers_;
};

}  // namespace kestrune
