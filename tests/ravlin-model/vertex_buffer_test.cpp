/*
 * Checks the interleaved per-vertex record that VertexBuffer packs. The record holds 24 bytes of
 * position and normal, then 8 bytes per uv layer, then 6 bytes per weight slot (a 2-byte bone
 * followed by a 4-byte float, with no padding), then 4 bytes per colour layer. The tests pin the
 * stride and each field offset, the little-endian bytes of set values and zero-filled appends.
 * They also cover whole-record copies between buffers of equal layout, the abort messages for bad
 * vertex, layer, slot or layout arguments, and that a huge capacity request does not fail.
 */
#include "ravlin/model/vertex_buffer.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace ravlin::model;

TEST(VertexBuffer, StrideFollowsTheLayout) {
  // With no uv, weight or colour layers, only position and normal remain: six floats.
  EXPECT_EQ(VertexBuffer::with_capacity(0, 0, 0, 0).stride(), 24u);
  // 2 uv layers, 4 weight slots, 1 colour layer: 24 + 16 + 24 + 4.
  const VertexBuffer buffer = VertexBuffer::with_capacity(10, 1, 2, 4);
  EXPECT_EQ(buffer.stride(), 68u);
  EXPECT_EQ(buffer.layout(), (VertexBuffer::with_capacity(10, {.colour_layers = 1, .uv_layers = 2,
                                                               .maximum_influence = 4}).layout()));
  // Uv layer 1 starts one 8-byte layer in, at 24 + 8. Weights follow both layers at 24 + 16 = 40,
  // and slot 3 sits at 40 + 3 x 6 = 58, so slots are 6 bytes apart with no padding to 4.
  EXPECT_EQ(buffer.layout().uv_offset(1), 32u);
  EXPECT_EQ(buffer.layout().weight_offset(0), 40u);
  EXPECT_EQ(buffer.layout().weight_offset(3), 58u);
  // Colour follows the four weight slots at 40 + 24 = 64, leaving 4 bytes to reach the stride of
  // 68.
  EXPECT_EQ(buffer.layout().colour_offset(0), 64u);
}

TEST(VertexBuffer, PushZeroedAppendsAllZeroVertices) {
  VertexBuffer buffer = VertexBuffer::with_capacity(3, 1, 1, 2);
  EXPECT_EQ(buffer.len(), 0u);
  // push_zeroed returns the index of the vertex it appended, which is the previous length.
  EXPECT_EQ(buffer.push_zeroed(), 0u);
  EXPECT_EQ(buffer.push_zeroed(), 1u);
  EXPECT_EQ(buffer.push_zeroed(), 2u);
  EXPECT_EQ(buffer.len(), 3u);
  // The stride here is 24 + 8 + 12 + 4 = 48, and bytes() covers exactly len() records.
  EXPECT_EQ(buffer.bytes().size(), 3 * buffer.stride());
  for (std::byte b : buffer.bytes()) EXPECT_EQ(b, std::byte{0});
  EXPECT_EQ(buffer.weight(2, 1), (VertexWeight{0, 0.0f}));
}

TEST(VertexBuffer, FieldsLandAtTheirOffsetsAndRoundTrip) {
  // 1 uv layer, 2 weight slots, 1 colour layer: stride 24 + 8 + 12 + 4 = 48.
  VertexBuffer buffer = VertexBuffer::with_capacity(2, 1, 1, 2);
  buffer.push_zeroed();
  const std::size_t v = buffer.push_zeroed();
  buffer.set_position(v, {1.0f, 2.0f, 3.0f});
  buffer.set_normal(v, {0.0f, 0.0f, 1.0f});
  buffer.set_uv(v, 0, {0.25f, 0.75f});
  buffer.set_weight(v, 1, {0x0102, 0.5f});  // the float sits at byte 24 + 8 + 6 + 2 = 40 + 48
  buffer.set_colour(v, 0, {10, 20, 30, 40});

  EXPECT_EQ(buffer.position(v), (Vec3{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(buffer.normal(v), (Vec3{0.0f, 0.0f, 1.0f}));
  EXPECT_EQ(buffer.uv(v, 0), (Vec2{0.25f, 0.75f}));
  EXPECT_EQ(buffer.weight(v, 1), (VertexWeight{0x0102, 0.5f}));
  // Writing slot 1 leaves slot 0 zero, so set_weight touches only its own 6 bytes.
  EXPECT_EQ(buffer.weight(v, 0), (VertexWeight{0, 0.0f}));
  EXPECT_EQ(buffer.colour(v, 0), (Rgba8{10, 20, 30, 40}));

  // The raw bytes, little-endian: bone 0x0102 at 38, 0.5f (00 00 00 3F) at 40, RGBA at 44.
  const std::byte* p = buffer.bytes().data() + 48;
  const unsigned char expected_weight[6] = {0x02, 0x01, 0x00, 0x00, 0x00, 0x3F};
  EXPECT_EQ(std::memcmp(p + 38, expected_weight, 6), 0);
  const unsigned char expected_colour[4] = {10, 20, 30, 40};
  EXPECT_EQ(std::memcmp(p + 44, expected_colour, 4), 0);
  const unsigned char expected_x[4] = {0x00, 0x00, 0x80, 0x3F};  // 1.0f
  EXPECT_EQ(std::memcmp(p, expected_x, 4), 0);
}

TEST(VertexBuffer, PushCopyCopiesTheWholeRecord) {
  VertexBuffer source = VertexBuffer::with_capacity(1, 1, 1, 1);
  source.push_zeroed();
  source.set_position(0, {1, 2, 3});
  source.set_weight(0, 0, {7, 0.25f});
  source.set_colour(0, 0, {1, 2, 3, 4});
  VertexBuffer target(source.layout());  // stride 24 + 8 + 6 + 4 = 42
  target.push_zeroed();
  // The copy lands after the zeroed vertex, so it is index 1, and its 42 bytes must equal source's
  // only record.
  EXPECT_EQ(target.push_copy(source, 0), 1u);
  EXPECT_TRUE(std::equal(target.bytes().begin() + 42, target.bytes().end(), source.bytes().begin()));
  // Source and target are the same buffer; the appended record must still carry vertex 0's
  // position.
  EXPECT_EQ(source.push_copy(source, 0), 1u);  // copying within one buffer
  EXPECT_EQ(source.position(1), (Vec3{1, 2, 3}));
}

TEST(VertexBufferDeath, OutOfRangeAccessStops) {
  // This layout has no colour layer, one uv layer and no weight slots, so each call below trips a
  // different index check.
  VertexBuffer buffer = VertexBuffer::with_capacity(1, 0, 1, 0);
  buffer.push_zeroed();
  EXPECT_DEATH(buffer.position(1), "vertex 1 is out of range");
  EXPECT_DEATH(buffer.set_uv(0, 1, {}), "uv layer 1 is out of range");
  EXPECT_DEATH(buffer.weight(0, 0), "weight slot 0 is out of range");
  VertexBuffer other = VertexBuffer::with_capacity(1, 0, 2, 0);
  other.push_zeroed();
  // other has two uv layers, so its records have another layout and push_copy aborts instead of
  // copying.
  EXPECT_DEATH(buffer.push_copy(other, 0), "another vertex layout");
}

TEST(VertexBuffer, HugeCapacityIsOnlyAHint) {
  // Capacity times the 24-byte stride would overflow size_t; construction must still succeed and
  // leave an empty, usable buffer.
  VertexBuffer buffer = VertexBuffer::with_capacity(SIZE_MAX / 2, 0, 0, 0);
  EXPECT_EQ(buffer.len(), 0u);
  EXPECT_EQ(buffer.push_zeroed(), 0u);
}

}  // namespace
