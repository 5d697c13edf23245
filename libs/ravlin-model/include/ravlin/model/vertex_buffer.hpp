#pragma once
// VertexBuffer: the vertices of one mesh in one contiguous byte array of
// fixed-stride records. Every vertex shares three layout counts, fixed when
// the buffer is made:
//
//   offset                 width        field
//   0                      3 x f32      position
//   12                     3 x f32      normal
//   24 + 8k                2 x f32      uv layer k          (k < uv layers)
//   24 + 8U + 6j           u16 + f32    weight slot j       (j < maximum influence)
//   24 + 8U + 6W + 4c      4 bytes      colour layer c RGBA (c < colour layers)
//
// The weight floats are not aligned; every field is read and written through
// memcpy. A decoder appends a vertex with push_zeroed() and fills it with the
// setters; readers walk the vertices by index. A vertex or layer number out
// of range is a programming error and stops the process rather than touch
// memory outside the buffer.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "ravlin/model/contract.hpp"
#include "ravlin/model/math.hpp"

namespace ravlin::model {

struct VertexWeight {
  std::uint16_t bone = 0;  // index into the skeleton's bones
  float value = 0.0f;
  friend bool operator==(const VertexWeight&, const VertexWeight&) = default;
};

struct Rgba8 {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;
  friend bool operator==(const Rgba8&, const Rgba8&) = default;
};

// The three counts every vertex of a buffer shares.
struct VertexLayout {
  std::uint32_t colour_layers = 0;
  std::uint32_t uv_layers = 0;
  std::uint32_t maximum_influence = 0;

  // 24 + 8 x uv layers + 6 x maximum influence + 4 x colour layers.
  constexpr std::size_t stride() const {
    return 24 + 8 * std::size_t{uv_layers} + 6 * std::size_t{maximum_influence} + 4 * std::size_t{colour_layers};
  }
  constexpr std::size_t uv_offset(std::uint32_t layer) const { return 24 + 8 * std::size_t{layer}; }
  constexpr std::size_t weight_offset(std::uint32_t slot) const {
    return 24 + 8 * std::size_t{uv_layers} + 6 * std::size_t{slot};
  }
  constexpr std::size_t colour_offset(std::uint32_t layer) const {
    return 24 + 8 * std::size_t{uv_layers} + 6 * std::size_t{maximum_influence} + 4 * std::size_t{layer};
  }
  friend bool operator==(const VertexLayout&, const VertexLayout&) = default;
};

class VertexBuffer {
 public:
  // An empty buffer with no uv layers, weights or colours (stride 24).
  VertexBuffer() = default;
  explicit VertexBuffer(VertexLayout layout) : layout_(layout) {}

  // An empty buffer with the given layout and room for vertex_count vertices.
  // The reservation is a hint: when it cannot be made the buffer simply grows
  // as vertices are pushed.
  static VertexBuffer with_capacity(std::size_t vertex_count, std::uint32_t colour_layers, std::uint32_t uv_layers,
                                    std::uint32_t maximum_influence);
  // The same with the counts named: with_capacity(n, {.uv_layers = 1, .maximum_influence = 4}).
  static VertexBuffer with_capacity(std::size_t vertex_count, VertexLayout layout);

  const VertexLayout& layout() const { return layout_; }
  std::uint32_t colour_layer_count() const { return layout_.colour_layers; }
  std::uint32_t uv_layer_count() const { return layout_.uv_layers; }
  std::uint32_t maximum_influence() const { return layout_.maximum_influence; }
  std::size_t stride() const { return layout_.stride(); }

  // Number of vertices (byte length / stride).
  std::size_t len() const { return bytes_.size() / stride(); }
  bool empty() const { return bytes_.empty(); }

  // The raw vertex records, len() x stride() bytes.
  std::span<const std::byte> bytes() const { return bytes_; }

  // Appends one all-zero vertex (bone 0 with weight 0.0 in every slot) and
  // returns its index.
  std::size_t push_zeroed() {
    const std::size_t index = len();
    bytes_.resize(bytes_.size() + stride());
    return index;
  }
  // Appends a copy of vertex `index` of `source`, which must have the same
  // layout, and returns the new vertex's index.
  std::size_t push_copy(const VertexBuffer& source, std::size_t index);

  void reserve(std::size_t vertex_count);

  void set_position(std::size_t vertex, Vec3 value) { write(vertex_at(vertex), value); }
  void set_normal(std::size_t vertex, Vec3 value) { write(vertex_at(vertex) + 12, value); }
  void set_uv(std::size_t vertex, std::uint32_t layer, Vec2 value) {
    write(vertex_at(vertex) + layout_.uv_offset(check(layer, layout_.uv_layers, "uv layer")), value);
  }
  void set_weight(std::size_t vertex, std::uint32_t slot, VertexWeight weight) {
    std::byte* p = vertex_at(vertex) + layout_.weight_offset(check(slot, layout_.maximum_influence, "weight slot"));
    std::memcpy(p, &weight.bone, 2);
    std::memcpy(p + 2, &weight.value, 4);
  }
  void set_colour(std::size_t vertex, std::uint32_t layer, Rgba8 colour) {
    std::byte* p = vertex_at(vertex) + layout_.colour_offset(check(layer, layout_.colour_layers, "colour layer"));
    const std::uint8_t rgba[4] = {colour.r, colour.g, colour.b, colour.a};
    std::memcpy(p, rgba, 4);
  }

  Vec3 position(std::size_t vertex) const { return read<Vec3>(vertex_at(vertex)); }
  Vec3 normal(std::size_t vertex) const { return read<Vec3>(vertex_at(vertex) + 12); }
  Vec2 uv(std::size_t vertex, std::uint32_t layer) const {
    return read<Vec2>(vertex_at(vertex) + layout_.uv_offset(check(layer, layout_.uv_layers, "uv layer")));
  }
  VertexWeight weight(std::size_t vertex, std::uint32_t slot) const {
    const std::byte* p =
        vertex_at(vertex) + layout_.weight_offset(check(slot, layout_.maximum_influence, "weight slot"));
    VertexWeight weight;
    std::memcpy(&weight.bone, p, 2);
    std::memcpy(&weight.value, p + 2, 4);
    return weight;
  }
  Rgba8 colour(std::size_t vertex, std::uint32_t layer) const {
    const std::byte* p =
        vertex_at(vertex) + layout_.colour_offset(check(layer, layout_.colour_layers, "colour layer"));
    std::uint8_t rgba[4];
    std::memcpy(rgba, p, 4);
    return {rgba[0], rgba[1], rgba[2], rgba[3]};
  }

  // Multiplies every position by factor (plain f32 products, x, y and z).
  void scale_positions(float factor);

  friend bool operator==(const VertexBuffer&, const VertexBuffer&) = default;

 private:
  static_assert(sizeof(Vec3) == 12 && sizeof(Vec2) == 8, "vector types must be tightly packed floats");

  static std::uint32_t check(std::uint32_t number, std::uint32_t count, const char* what) {
    if (number >= count) detail::index_out_of_range(what, number, count);
    return number;
  }
  std::byte* vertex_at(std::size_t vertex) {
    if (vertex >= len()) detail::index_out_of_range("vertex", vertex, len());
    return bytes_.data() + vertex * stride();
  }
  const std::byte* vertex_at(std::size_t vertex) const {
    if (vertex >= len()) detail::index_out_of_range("vertex", vertex, len());
    return bytes_.data() + vertex * stride();
  }
  template <class T>
  static void write(std::byte* p, const T& value) {
    std::memcpy(p, &value, sizeof(T));
  }
  template <class T>
  static T read(const std::byte* p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
  }

  VertexLayout layout_;
  std::vector<std::byte> bytes_{};
};

}  // namespace ravlin::model
