// Fuzzes the CPU side of image conversion with frames of any length: the
// widenings, the swizzles, the refusals before GPU work, the Z rebuild and
// the relabel. Conversions that would reach the GPU pass are left out.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "ravlin/texture/gpu_convert.hpp"
#include "ravlin/texture/image_convert.hpp"
#include "ravlin/texture/image_operations.hpp"

namespace {

using ravlin::texture::Image;
using ravlin::texture::ImageConvertOptions;
using ravlin::texture::ImageFormat;

// pick takes a byte modulo the 23 entries, so byte 25 gives entry 2, the value 7.
constexpr std::uint32_t kFormats[] = {5, 6, 7, 8, 66, 1024, 1025, 27, 28, 29, 87, 90, 91, 1026,
                                      1, 3, 61, 71, 98, 99, 40, 0, 119};

ImageFormat pick(std::uint8_t byte) {
  return static_cast<ImageFormat>(kFormats[byte % (sizeof(kFormats) / sizeof(kFormats[0]))]);
}

// Values 5 to 8 map to 1 to 4, and 66, 1024 and 1025 map to the named 8-bit formats; every other
// value maps to itself.
ImageFormat widened(ImageFormat f) {
  switch (ravlin::texture::format_value(f)) {
    case 5: return static_cast<ImageFormat>(1);
    case 6: return static_cast<ImageFormat>(2);
    case 7: return static_cast<ImageFormat>(3);
    case 8: return static_cast<ImageFormat>(4);
    case 66: return ImageFormat::R8_UNORM;
    case 1024: return ImageFormat::R8G8B8A8_UNORM;
    case 1025: return ImageFormat::B8G8R8A8_UNORM;
    default: return f;
  }
}

// True when Image::convert finishes without the GPU pass.
bool stays_on_cpu(ImageFormat source, ImageFormat target) {
  const ImageFormat w = widened(source);
  // Any one clause keeps the call off the GPU. For example, source 5 with target 1 holds because
  // the target equals the widened source.
  return target == source || ravlin::texture::is_block_compressed(target) || target == w ||
         ravlin::texture::can_swizzle(w, target) || ravlin::texture::is_integer_or_depth_source(w) ||
         !ravlin::texture::gpu_texture_format(w) || !ravlin::texture::gpu_texture_format(target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Seven leading bytes set the source, target, width, height, mip count, frame count and
  // operation; shorter inputs are skipped.
  if (size < 7) return 0;
  const ImageFormat source = pick(data[0]);
  const ImageFormat target = pick(data[1]);
  // Width, height and mips may be 0 here; create gets at least 1 of each, but the 0 is still
  // written back to the fields below.
  const std::uint32_t width = data[2] % 40;
  const std::uint32_t height = data[3] % 40;
  const std::uint32_t mips = data[4] % 5;
  const std::size_t frame_count = data[5] % 3;
  const std::uint8_t operation = data[6];
  std::span<const std::uint8_t> rest(data + 7, size - 7);

  auto created = Image::create(source, width == 0 ? 1 : width, height == 0 ? 1 : height, mips == 0 ? 1 : mips);
  if (!created) return 0;
  Image image = std::move(created).value();
  // Untrusted sizes: the fields may disagree with the frames.
  image.width = width;
  image.height = height;
  image.mipmaps = mips;
  // Each frame but the last takes half of what remains, and the last takes the rest. With 10 bytes
  // and 3 frames, the lengths are 5, 2 and 3.
  for (std::size_t i = 0; i < frame_count; ++i) {
    const std::size_t length = i + 1 == frame_count ? rest.size() : rest.size() / 2;
    image.frames.emplace_back(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(length));
    rest = rest.subspan(length);
  }

  // The operation byte modulo 5 picks the call, and its bit 7 is the flag for case 3. Byte 128
  // runs the Z rebuild with the flag set; byte 3 runs it with the flag clear.
  switch (operation % 5) {
    case 0:
      // Conversions that stays_on_cpu rejects are skipped, not run.
      if (stays_on_cpu(source, target)) (void)image.convert(target, ImageConvertOptions::none());
      break;
    case 1: (void)image.unpack(); break;
    case 2: (void)image.swizzle(target); break;
    case 3: (void)ravlin::texture::reconstruct_z_software(image, operation & 0x80); break;
    case 4: (void)image.restore_srgb_format(target); break;
  }
  return 0;
}
