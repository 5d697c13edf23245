#pragma once
// What the search reads of every listed asset, by position in the asset key
// list: its lower-cased display name and its search numbers. Built when the
// key list is published, so a keystroke's search builds and lower-cases no
// names; emptied together with the key list.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ravlin/app/search.hpp"

namespace kestrune {

// Allocates without value-initialising: the elements of a buffer that is
// written whole right after are not zeroed first.
template <class T>
struct UninitialisedAllocator {
  using value_type = T;
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}  // NOLINT: as std::allocator
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
  }
  template <class U>
  friend bool operator==(const UninitialisedAllocator&, const UninitialisedAllocator<U>&) noexcept {
    return true;
  }
};
template <class T>
using UninitialisedVector = std::vector<T, UninitialisedAllocator<T>>;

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
