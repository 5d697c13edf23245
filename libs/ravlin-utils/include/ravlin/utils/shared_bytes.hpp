#pragma once
// Bytes held once and read in several places without a copy: a read-only
// view of a buffer, the owner that keeps the buffer alive, and how many
// bytes the buffer holds (its capacity, which may pass the view's size).
// A preview's decoded entry is one: its result, the shown panel's Binary
// tab and its Text tab all read the same bytes.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

namespace ravlin::utils {

struct SharedBytes {
  std::span<const std::uint8_t> view;
  std::shared_ptr<const void> owner;  // null for bytes of static storage (or none)
  std::uint64_t held = 0;

  std::string_view text() const { return {reinterpret_cast<const char*>(view.data()), view.size()}; }
};

// Takes over `buffer` (a contiguous container of bytes, moved, never copied).
template <class Buffer>
SharedBytes share_bytes(Buffer buffer) {
  const auto owner = std::make_shared<const Buffer>(std::move(buffer));
  return SharedBytes{std::span<const std::uint8_t>(owner->data(), owner->size()), owner, owner->capacity()};
}

}  // namespace ravlin::utils
