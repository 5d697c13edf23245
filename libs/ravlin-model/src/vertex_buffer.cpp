/*
 * Stores vertices as a flat byte array, one stride per vertex, with a layout of colour layers, uv
 * layers and influence slots fixed at construction. Vertices are copied between buffers of the
 * same layout as raw bytes, and positions are read and rewritten through accessors.
 */
#include "ravlin/model/vertex_buffer.hpp"
#include "ravlin/utils/allocation.hpp"

#include <limits>
#include <new>
#include <stdexcept>

namespace ravlin::model {

VertexBuffer VertexBuffer::with_capacity(std::size_t vertex_count, std::uint32_t colour_layers,
                                         std::uint32_t uv_layers, std::uint32_t maximum_influence) {
  return with_capacity(vertex_count, VertexLayout{colour_layers, uv_layers, maximum_influence});
}

VertexBuffer VertexBuffer::with_capacity(std::size_t vertex_count, VertexLayout layout) {
  VertexBuffer buffer(layout);
  buffer.reserve(vertex_count);
  return buffer;
}

void VertexBuffer::reserve(std::size_t vertex_count) {
  const std::size_t s = stride();
  // A count whose byte size would overflow is ignored instead of reserved.
  if (vertex_count > std::numeric_limits<std::size_t>::max() / s) return;
  // Only a hint: the buffer grows as vertices are pushed.
  (void)ravlin::utils::try_allocate([&] { bytes_.reserve(vertex_count * s); });
}

std::size_t VertexBuffer::push_copy(const VertexBuffer& source, std::size_t index) {
  // Copying bytes between different layouts would misplace every field, so a mismatch is a
  // contract failure.
  if (source.layout_ != layout_) detail::contract_failure("push_copy from a buffer of another vertex layout");
  const std::byte* from = source.vertex_at(index);
  const std::size_t s = stride();
  const std::size_t new_index = len();
  // `source` may be this buffer: take the offset before the array moves.
  const std::size_t offset = static_cast<std::size_t>(from - source.bytes_.data());
  // From another buffer, the bytes are appended directly.
  if (&source != this) {
    // Appended as copied bytes, not zeroed first.
    bytes_.insert(bytes_.end(), from, from + s);
    return new_index;
  }
  // Appending from this same buffer can move its storage, so the copy reads through the offset
  // taken earlier, not through the old pointer.
  bytes_.resize(bytes_.size() + s);
  std::memcpy(bytes_.data() + new_index * s, source.bytes_.data() + offset, s);
  return new_index;
}

void VertexBuffer::scale_positions(float factor) {
  const std::size_t count = len();
  for (std::size_t v = 0; v < count; ++v) {
    Vec3 p = position(v);
    // Only positions change; a factor of 0.01 turns (100, 0, 0) into (1, 0, 0).
    p = Vec3{p.x * factor, p.y * factor, p.z * factor};
    set_position(v, p);
  }
}

}  // namespace ravlin::model
