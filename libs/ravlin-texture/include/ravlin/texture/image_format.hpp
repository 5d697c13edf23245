#pragma once
// ImageFormat: the pixel-format numbering of every Image. 0 to 115 are the
// DXGI_FORMAT values of Direct3D with their standard meanings; 1024 to 1026
// are three byte-ordered RGB layouts of our own. No other value is a format.

#include <cstdint>

namespace ravlin::texture {

enum class ImageFormat : std::uint32_t {
  UNKNOWN = 0,
  R32G32B32A32_TYPELESS = 1,
  R32G32B32A32_FLOAT = 2,
  R32G32B32A32_UINT = 3,
  R32G32B32A32_SINT = 4,
  R32G32B32_TYPELESS = 5,
  R32G32B32_FLOAT = 6,
  R32G32B32_UINT = 7,
  R32G32B32_SINT = 8,
  R16G16B16A16_TYPELESS = 9,
  R16G16B16A16_FLOAT = 10,
  R16G16B16A16_UNORM = 11,
  R16G16B16A16_UINT = 12,
  R16G16B16A16_SNORM = 13,
  R16G16B16A16_SINT = 14,
  R32G32_TYPELESS = 15,
  R32G32_FLOAT = 16,
  R32G32_UINT = 17,
  R32G32_SINT = 18,
  R32G8X24_TYPELESS = 19,
  D32_FLOAT_S8X24_UINT = 20,
  R32_FLOAT_X8X24_TYPELESS = 21,
  X32_TYPELESS_G8X24_UINT = 22,
  R10G10B10A2_TYPELESS = 23,
  R10G10B10A2_UNORM = 24,
  R10G10B10A2_UINT = 25,
  R11G11B10_FLOAT = 26,
  R8G8B8A8_TYPELESS = 27,
  R8G8B8A8_UNORM = 28,
  R8G8B8A8_UNORM_SRGB = 29,
  R8G8B8A8_UINT = 30,
  R8G8B8A8_SNORM = 31,
  R8G8B8A8_SINT = 32,
  R16G16_TYPELESS = 33,
  R16G16_FLOAT = 34,
  R16G16_UNORM = 35,
  R16G16_UINT = 36,
  R16G16_SNORM = 37,
  R16G16_SINT = 38,
  R32_TYPELESS = 39,
  D32_FLOAT = 40,
  R32_FLOAT = 41,
  R32_UINT = 42,
  R32_SINT = 43,
  R24G8_TYPELESS = 44,
  D24_UNORM_S8_UINT = 45,
  R24_UNORM_X8_TYPELESS = 46,
  X24_TYPELESS_G8_UINT = 47,
  R8G8_TYPELESS = 48,
  R8G8_UNORM = 49,
  R8G8_UINT = 50,
  R8G8_SNORM = 51,
  R8G8_SINT = 52,
  R16_TYPELESS = 53,
  R16_FLOAT = 54,
  D16_UNORM = 55,
  R16_UNORM = 56,
  R16_UINT = 57,
  R16_SNORM = 58,
  R16_SINT = 59,
  R8_TYPELESS = 60,
  R8_UNORM = 61,
  R8_UINT = 62,
  R8_SNORM = 63,
  R8_SINT = 64,
  A8_UNORM = 65,
  R1_UNORM = 66,
  R9G9B9E5_SHAREDEXP = 67,
  R8G8_B8G8_UNORM = 68,
  G8R8_G8B8_UNORM = 69,
  BC1_TYPELESS = 70,
  BC1_UNORM = 71,
  BC1_UNORM_SRGB = 72,
  BC2_TYPELESS = 73,
  BC2_UNORM = 74,
  BC2_UNORM_SRGB = 75,
  BC3_TYPELESS = 76,
  BC3_UNORM = 77,
  BC3_UNORM_SRGB = 78,
  BC4_TYPELESS = 79,
  BC4_UNORM = 80,
  BC4_SNORM = 81,
  BC5_TYPELESS = 82,
  BC5_UNORM = 83,
  BC5_SNORM = 84,
  B5G6R5_UNORM = 85,
  B5G5R5A1_UNORM = 86,
  B8G8R8A8_UNORM = 87,
  B8G8R8X8_UNORM = 88,
  R10G10B10_XR_BIAS_A2_UNORM = 89,
  B8G8R8A8_TYPELESS = 90,
  B8G8R8A8_UNORM_SRGB = 91,
  B8G8R8X8_TYPELESS = 92,
  B8G8R8X8_UNORM_SRGB = 93,
  BC6H_TYPELESS = 94,
  BC6H_UF16 = 95,
  BC6H_SF16 = 96,
  BC7_TYPELESS = 97,
  BC7_UNORM = 98,
  BC7_UNORM_SRGB = 99,
  AYUV = 100,
  Y410 = 101,
  Y416 = 102,
  NV12 = 103,
  P010 = 104,
  P016 = 105,
  OPAQUE_420 = 106,
  YUY2 = 107,
  Y210 = 108,
  Y216 = 109,
  NV11 = 110,
  AI44 = 111,
  IA44 = 112,
  P8 = 113,
  A8P8 = 114,
  B4G4R4A4_UNORM = 115,
  // 116 to 119 follow 115 in the numbering; only their sizes are known.
  FORMAT_116 = 116,
  FORMAT_117 = 117,
  FORMAT_118 = 118,
  FORMAT_119 = 119,
  R8G8B8 = 1024,    // bytes R, G, B
  B8G8R8 = 1025,    // bytes B, G, R
  A8R8G8B8 = 1026,  // bytes A, R, G, B
};

constexpr std::uint32_t format_value(ImageFormat format) { return static_cast<std::uint32_t>(format); }

// True for 0 to 119 and 1024 to 1026.
bool is_known_format(ImageFormat format);
// BC1 to BC5 (70 to 84) and BC6H, BC7 (94 to 99).
bool is_block_compressed(ImageFormat format);
// 29, 72, 75, 78, 91, 93 and 99.
bool is_srgb(ImageFormat format);
// The sRGB form of a linear format (28, 71, 74, 77, 87, 88, 98), else the format itself.
ImageFormat srgb_twin(ImageFormat format);
// Bytes per 4 x 4 block of a block-compressed format; 0 for the others.
std::uint32_t block_bytes(ImageFormat format);
// Bits per pixel of an uncompressed format (1 for R1_UNORM); 0 for block
// formats and for formats without a size (0, 119).
std::uint32_t bits_per_pixel(ImageFormat format);

// Byte size of one surface (one mip level of one frame). Computed exactly in
// 64 bits; a size that does not fit 64 bits gives UINT64_MAX.
std::uint64_t surface_size(ImageFormat format, std::uint32_t width, std::uint32_t height);

// The side of the next mip level: max(side, 2) / 2.
constexpr std::uint32_t next_mip_side(std::uint32_t side) { return (side < 2 ? 2 : side) / 2; }

// Byte size of a whole mip chain of `mipmaps` levels (saturating at UINT64_MAX).
std::uint64_t mip_chain_size(ImageFormat format, std::uint32_t width, std::uint32_t height, std::uint32_t mipmaps);

}  // namespace ravlin::texture
