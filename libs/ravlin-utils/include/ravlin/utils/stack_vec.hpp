#pragma once
// StackVec<T, N>: a vector of at most N elements held inline, without heap use.

#include <array>
#include <cassert>
#include <cstddef>
#include <span>

namespace ravlin::utils {

template <class T, std::size_t N>
class StackVec {
 public:
  static constexpr std::size_t capacity() { return N; }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool full() const { return size_ == N; }

  // Appends when there is room; returns false (and changes nothing) when full.
  bool push_back(const T& value) {
    if (size_ == N) return false;
    items_[size_++] = value;
    return true;
  }
  void clear() { size_ = 0; }

  T& operator[](std::size_t index) { assert(index < size_); return items_[index]; }
  const T& operator[](std::size_t index) const { assert(index < size_); return items_[index]; }

  T* data() { return items_.data(); }
  const T* data() const { return items_.data(); }
  T* begin() { return items_.data(); }
  T* end() { return items_.data() + size_; }
  const T* begin() const { return items_.data(); }
  const T* end() const { return items_.data() + size_; }
  std::span<T> span() { return {items_.data(), size_}; }
  std::span<const T> span() const { return {items_.data(), size_}; }

 private:
  std::array<T, N> items_{};
  std::size_t size_ = 0;
};

}  // namespace ravlin::utils
