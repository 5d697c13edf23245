/*
 * Checks two helpers against fixed tables: the rank that device_type_rank gives each Vulkan
 * physical device type, and the block width, height and byte size that format_block gives each
 * format.
 */
#include <gtest/gtest.h>

#include "ravlin/gpu/gpu_instance.hpp"
#include "ravlin/gpu/resources.hpp"

namespace ravlin::gpu {
namespace {

// Ranks run from 1 for a discrete GPU to 5 for a CPU device, with integrated, other and virtual in
// between.
TEST(DeviceRank, DiscreteFirstSoftwareLast) {
  EXPECT_EQ(device_type_rank(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU), 1);
  EXPECT_EQ(device_type_rank(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU), 2);
  EXPECT_EQ(device_type_rank(VK_PHYSICAL_DEVICE_TYPE_OTHER), 3);
  EXPECT_EQ(device_type_rank(VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU), 4);
  EXPECT_EQ(device_type_rank(VK_PHYSICAL_DEVICE_TYPE_CPU), 5);
}

TEST(FormatBlock, CopyGeometry) {
  struct Case {
    VkFormat format;
    FormatBlock block;
  };
  // Plain formats are 1 x 1 blocks of one texel's bytes, BC formats are 4 x 4 blocks of 8 or 16
  // bytes, and the packed depth-stencil entry expects 0 bytes.
  const Case cases[] = {
      {VK_FORMAT_R8_UNORM, {1, 1, 1}},          {VK_FORMAT_R16_SFLOAT, {1, 1, 2}},
      {VK_FORMAT_B8G8R8A8_SRGB, {1, 1, 4}},     {VK_FORMAT_R16G16B16A16_UNORM, {1, 1, 8}},
      {VK_FORMAT_R32G32B32A32_SFLOAT, {1, 1, 16}}, {VK_FORMAT_BC1_RGBA_UNORM_BLOCK, {4, 4, 8}},
      {VK_FORMAT_BC4_SNORM_BLOCK, {4, 4, 8}},   {VK_FORMAT_BC7_SRGB_BLOCK, {4, 4, 16}},
      {VK_FORMAT_D24_UNORM_S8_UINT, {1, 1, 0}},
  };
  for (const Case& c : cases) {
    FormatBlock b = format_block(c.format);
    // Streaming the VkFormat names a failing case by its enum value.
    EXPECT_EQ(b.width, c.block.width) << c.format;
    EXPECT_EQ(b.height, c.block.height) << c.format;
    EXPECT_EQ(b.bytes, c.block.bytes) << c.format;
  }
}

}  // namespace
}  // namespace ravlin::gpu
