/*
 * Converts an Image's frames from one ImageFormat to another. convert first widens three-channel
 * and one-bit formats through unpack, which charges the memory budget and calls repack or
 * expand_r1. Pure channel-order changes are then done on the CPU by swizzle, with one kernel per
 * format pair. Any other pair goes frame by frame through gpu_convert_frame. Each path builds new
 * frames or a new Image and replaces the old ones only after every frame has succeeded; the
 * exception is swizzle, which rewrites frames in place and cannot fail once a kernel is found.
 */
#include "ravlin/texture/image_convert.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "ravlin/gpu/gpu_instance.hpp"
#include "ravlin/texture/gpu_convert.hpp"
#include "ravlin/utils/allocation.hpp"
#include "ravlin/utils/memory_charge.hpp"

namespace ravlin::texture {
namespace {

using F = ImageFormat;

// The pixel kernels of the byte swizzle; each rewrites one pixel in place.
enum class Kernel { SwapRedBlue3, SwapRedBlue4, RgbaToArgb, ArgbToRgba, ReversePixelBytes };

// Only these exact pairs have kernels. Any other pair, such as R8G8B8A8_UNORM to
// B8G8R8A8_UNORM_SRGB, gives nullopt and so goes on to the GPU path in convert.
std::optional<Kernel> swizzle_kernel(F source, F target) {
  auto pair = [&](F a, F b) { return source == a && target == b; };
  if (pair(F::R8G8B8A8_TYPELESS, F::B8G8R8A8_TYPELESS) || pair(F::B8G8R8A8_TYPELESS, F::R8G8B8A8_TYPELESS) ||
      pair(F::R8G8B8A8_UNORM_SRGB, F::B8G8R8A8_UNORM_SRGB) || pair(F::B8G8R8A8_UNORM_SRGB, F::R8G8B8A8_UNORM_SRGB) ||
      pair(F::R8G8B8A8_UNORM, F::B8G8R8A8_UNORM) || pair(F::B8G8R8A8_UNORM, F::R8G8B8A8_UNORM))
    return Kernel::SwapRedBlue4;
  if (pair(F::R8G8B8, F::B8G8R8) || pair(F::B8G8R8, F::R8G8B8)) return Kernel::SwapRedBlue3;
  // The two directions between RGBA and ARGB are different rotations, so each has its own kernel;
  // the red/blue swaps and the byte reversal undo themselves.
  if (pair(F::R8G8B8A8_UNORM, F::A8R8G8B8)) return Kernel::RgbaToArgb;
  if (pair(F::A8R8G8B8, F::R8G8B8A8_UNORM)) return Kernel::ArgbToRgba;
  // Reversing B, G, R, A gives A, R, G, B, so one kernel serves both directions.
  if (pair(F::B8G8R8A8_UNORM, F::A8R8G8B8) || pair(F::A8R8G8B8, F::B8G8R8A8_UNORM)) return Kernel::ReversePixelBytes;
  return std::nullopt;
}

// Rewrites whole pixels only: a 10-byte frame under a 3-byte kernel covers bytes 0 to 8 and leaves
// byte 9 untouched. Every mip level in the frame is rewritten the same way.
void apply_kernel(Kernel kernel, std::vector<std::uint8_t>& frame) {
  const std::size_t size = kernel == Kernel::SwapRedBlue3 ? 3 : 4;
  const std::size_t whole = frame.size() / size * size;  // trailing bytes stay as they are
  std::uint8_t* p = frame.data();
  switch (kernel) {
    case Kernel::SwapRedBlue3:
    case Kernel::SwapRedBlue4:
      for (std::size_t i = 0; i < whole; i += size) std::swap(p[i], p[i + 2]);
      break;
    // R G B A becomes A R G B: alpha moves to the front and the other three bytes shift one place
    // right.
    case Kernel::RgbaToArgb:
      for (std::size_t i = 0; i < whole; i += 4) {
        std::uint8_t a = p[i + 3];
        p[i + 3] = p[i + 2];
        p[i + 2] = p[i + 1];
        p[i + 1] = p[i];
        p[i] = a;
      }
      break;
    // The inverse rotation: A R G B becomes R G B A.
    case Kernel::ArgbToRgba:
      for (std::size_t i = 0; i < whole; i += 4) {
        std::uint8_t a = p[i];
        p[i] = p[i + 1];
        p[i + 1] = p[i + 2];
        p[i + 2] = p[i + 3];
        p[i + 3] = a;
      }
      break;
    case Kernel::ReversePixelBytes:
      for (std::size_t i = 0; i < whole; i += 4) {
        std::swap(p[i], p[i + 3]);
        std::swap(p[i + 1], p[i + 2]);
      }
      break;
  }
}

// A source frame that is too short is reported as an I/O error, as if the input had ended early.
ImageError unexpected_end() { return ImageError::io_error(std::make_error_code(std::errc::io_error)); }

// The R1_UNORM expansion: level 0 only, one byte per pixel, set bits 255.
Result<Image, ImageError> expand_r1(const Image& image) {
  // Rows are packed to whole bytes, most significant bit first. At width 10 each row takes (10 +
  // 7) / 8 = 2 bytes; pixel 0 reads bit 7 of byte 0 and pixel 9 reads bit 6 of byte 1.
  if (image.width == 0 || image.height == 0) return Err{ImageError::invalid_dimensions(image.width, image.height)};
  RAVLIN_TRY_ASSIGN(Image result, Image::create(F::R8_UNORM, image.width, image.height, 1));
  const std::size_t row_bytes = (static_cast<std::size_t>(image.width) + 7) / 8;
  // Each source frame yields one frame of width * height bytes. Only the first height rows are
  // read, so any lower mips are dropped.
  for (const std::vector<std::uint8_t>& source : image.frames) {
    RAVLIN_TRY_ASSIGN(std::span<std::uint8_t> target, result.create_frame());
    for (std::uint32_t y = 0; y < image.height; ++y) {
      const std::size_t start = static_cast<std::size_t>(y) * row_bytes;
      // Tested without forming start + row_bytes; a frame short of any row fails the whole
      // expansion.
      if (start > source.size() || source.size() - start < row_bytes) return Err{unexpected_end()};
      std::uint8_t* out = target.data() + static_cast<std::size_t>(y) * image.width;
      for (std::uint32_t x = 0; x < image.width; ++x)
        out[x] = (source[start + x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
    }
  }
  return result;
}

}  // namespace

bool can_swizzle(ImageFormat source, ImageFormat target) { return swizzle_kernel(source, target).has_value(); }

// convert refuses the listed values before it reaches the GPU path; the test is on the numeric
// format value.
bool is_integer_or_depth_source(ImageFormat format) {
  switch (format_value(format)) {
    case 3: case 4: case 7: case 8: case 12: case 14: case 17: case 18: case 20: case 22: case 25: case 30:
    case 32: case 36: case 38: case 42: case 43: case 45: case 47: case 50: case 52: case 57: case 59:
    case 62: case 64:
      return true;
    default:
      return false;
  }
}

// Leaves format unchanged; convert sets it after a successful call.
Result<void, ImageError> Image::swizzle(ImageFormat target) {
  std::optional<Kernel> kernel = swizzle_kernel(format, target);
  if (!kernel) return Err{ImageError::unsupported_swizzle(target)};
  for (std::vector<std::uint8_t>& frame : frames) apply_kernel(*kernel, frame);
  return ok;
}

// Builds a new Image of new_format with the same size and mips, copies each source pixel followed
// by the appended bytes, and replaces this image only after every frame is done. R8G8B8 with one
// appended byte turns a 2 x 2 frame of 12 bytes into one of 16.
Result<void, ImageError> Image::repack(ImageFormat new_format, std::uint32_t source_pixel_bytes,
                                       std::span<const std::uint8_t> appended) {
  RAVLIN_TRY_ASSIGN(Image result, Image::create(new_format, width, height, mipmaps));
  if (source_pixel_bytes == 0) return Err{ImageError::invalid_image_data()};
  for (const std::vector<std::uint8_t>& source : frames) {
    RAVLIN_TRY_ASSIGN(std::span<std::uint8_t> target, result.create_frame());
    // Trailing source bytes that do not fill a whole pixel are dropped.
    const std::size_t pixels = source.size() / source_pixel_bytes;
    const std::size_t out_pixel = source_pixel_bytes + appended.size();
    // Comparing by division keeps pixels * out_pixel from overflowing.
    if (pixels > target.size() / out_pixel) return Err{unexpected_end()};  // would write past the new frame
    std::uint8_t* out = target.data();
    for (std::size_t i = 0; i < pixels; ++i) {
      std::copy_n(source.data() + i * source_pixel_bytes, source_pixel_bytes, out);
      std::copy(appended.begin(), appended.end(), out + source_pixel_bytes);
      out += out_pixel;
    }
  }
  *this = std::move(result);
  return ok;
}

Result<void, ImageError> Image::unpack() {
  static constexpr std::array<std::uint8_t, 4> kAllOnes{0xFF, 0xFF, 0xFF, 0xFF};
  static constexpr std::array<std::uint8_t, 4> kFloatOne{0x00, 0x00, 0x80, 0x3F};
  // The largest signed 32-bit value, matching the all-ones of the unsigned form.
  static constexpr std::array<std::uint8_t, 4> kSintMax{0xFF, 0xFF, 0xFF, 0x7F};
  static constexpr std::array<std::uint8_t, 1> kOpaque{0xFF};
  struct Repack {
    ImageFormat format;
    std::uint32_t pixel_bytes;
    std::span<const std::uint8_t> appended;
  };
  std::optional<Repack> repacked;  // none: R1_UNORM, expanded
  // Each widened format keeps its pixel bytes and gains the bytes of the table named for it;
  // formats not listed cannot be unpacked.
  switch (format) {
    case F::R32G32B32_TYPELESS: repacked = Repack{F::R32G32B32A32_TYPELESS, 12, kAllOnes}; break;
    case F::R32G32B32_FLOAT: repacked = Repack{F::R32G32B32A32_FLOAT, 12, kFloatOne}; break;
    case F::R32G32B32_UINT: repacked = Repack{F::R32G32B32A32_UINT, 12, kAllOnes}; break;
    case F::R32G32B32_SINT: repacked = Repack{F::R32G32B32A32_SINT, 12, kSintMax}; break;
    case F::R8G8B8: repacked = Repack{F::R8G8B8A8_UNORM, 3, kOpaque}; break;
    case F::B8G8R8: repacked = Repack{F::B8G8R8A8_UNORM, 3, kOpaque}; break;
    case F::R1_UNORM: break;
    default: return Err{ImageError::invalid_image_data()};
  }
  // The unpacked frames are charged to the work's memory budget before they
  // are made, beside the packed ones, which are given back once freed.
  const std::uint64_t frame_bytes = repacked ? mip_chain_size(repacked->format, width, height, mipmaps)
                                             : std::uint64_t{width} * height;
  // The R1 case counts width * height bytes because only level 0 survives; 4 frames of 16 x 16
  // charge 4 * 256 = 1024 bytes.
  const std::uint64_t unpacked = frames.size() * frame_bytes;
  std::uint64_t packed = 0;
  // Uses capacity, not size, because capacity is what the old frames hold and will give back.
  for (const std::vector<std::uint8_t>& frame : frames) packed += frame.capacity();
  // Nothing is changed when the budget refuses the charge.
  if (!utils::charge_memory(unpacked)) return Err{ImageError::allocation_failed(unpacked)};
  Result<void, ImageError> done = ok;
  if (repacked) {
    done = repack(repacked->format, repacked->pixel_bytes, repacked->appended);
  } else if (auto expanded = expand_r1(*this)) {
    *this = std::move(expanded).value();
  } else {
    done = Err{std::move(expanded).error()};
  }
  // On success the new frames stay charged and the freed packed bytes are released; on failure the
  // charge for frames that were never kept is released instead.
  utils::release_memory(done ? packed : unpacked);
  return done;
}

Result<void, ImageError> Image::convert(ImageFormat target, const ImageConvertOptions& options) {
  if (target == format) return ok;
  // Block-compressed targets are refused at once, since neither the CPU kernels nor the render
  // pass produce them.
  if (is_block_compressed(target)) return Err{ImageError::unsupported_format(target)};

  switch (format) {
    case F::R32G32B32_TYPELESS: case F::R32G32B32_FLOAT: case F::R32G32B32_UINT: case F::R32G32B32_SINT:
    case F::R1_UNORM: case F::R8G8B8: case F::B8G8R8:
      // Unpacking may reach the target by itself, as with R8G8B8 to R8G8B8A8_UNORM; otherwise the
      // unpacked format becomes the source for the steps below.
      RAVLIN_TRY(unpack());
      if (format == target) return ok;
      break;
    default:
      break;
  }

  // Swizzle pairs need no GPU. After unpack, B8G8R8 to R8G8B8A8_UNORM arrives here as
  // B8G8R8A8_UNORM and is finished by SwapRedBlue4.
  if (can_swizzle(format, target)) {
    RAVLIN_TRY(swizzle(target));
    format = target;
    return ok;
  }

  if (is_integer_or_depth_source(format)) return Err{ImageError::unsupported_format(target)};

  // Both sides need a GPU texture format; an unmapped format returns unsupported_format from
  // gpu_texture_format.
  RAVLIN_TRY_ASSIGN(GpuTextureFormat source_gpu, gpu_texture_format(format));
  RAVLIN_TRY_ASSIGN(GpuTextureFormat target_gpu, gpu_texture_format(target));
  // Refused before any GPU work: sources that do not sample as floats
  // (typeless formats stored as integers, depth), targets that cannot be
  // rendered as floats, zero sizes and frames shorter than level 0.
  if (!gpu_samples_float(source_gpu)) return Err{ImageError::unsupported_format(format)};
  if (!gpu_samples_float(target_gpu)) return Err{ImageError::unsupported_format(target)};

  // An image without frames skips the GPU entirely; only its format and mip count change.
  if (!frames.empty()) {
    if (width == 0 || height == 0) return Err{ImageError::invalid_dimensions(width, height)};
    const std::uint32_t block_height = gpu_block_size(source_gpu).second;
    // The same level-0 size that gpu_convert_frame checks, tested here on every frame so that a
    // short frame fails before any pass runs.
    const std::uint64_t level0 = (static_cast<std::uint64_t>(height) + block_height - 1) / block_height *
                                 gpu_bytes_per_row(source_gpu, width);
    for (const std::vector<std::uint8_t>& frame : frames)
      if (frame.size() < level0) return Err{ImageError::invalid_image_data()};

    auto instance = gpu::GpuInstance::get();
    if (!instance) return Err{ImageError::gpu_unavailable(instance.error().message)};
    const gpu::GpuInstance& device = **instance;
    const std::uint32_t max_side = device.limits().maxImageDimension2D;
    if (width > max_side || height > max_side) return Err{ImageError::invalid_dimensions(width, height)};
    // Support is queried on this device, so the same pair may be refused on one GPU and accepted
    // on another.
    if (!(device.format_features(gpu_vk_format(source_gpu)) & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT))
      return Err{ImageError::unsupported_format(format)};
    if (!(device.format_features(gpu_vk_format(target_gpu)) & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT))
      return Err{ImageError::unsupported_format(target)};

    // Converted into new buffers and committed only when every frame worked,
    // so a failure leaves the image as it was.
    std::vector<std::vector<std::uint8_t>> converted;
    if (!ravlin::utils::try_allocate([&] { converted.reserve(frames.size()); })) {
      return Err{ImageError::allocation_failed(frames.size() * sizeof(frames[0]))};
    }
    for (const std::vector<std::uint8_t>& frame : frames) {
      RAVLIN_TRY_ASSIGN(std::vector<std::uint8_t> level, gpu_convert_frame(device, options, source_gpu, target_gpu,
                                                                           width, height, frame));
      converted.push_back(std::move(level));
    }
    frames = std::move(converted);
  }
  // Only level 0 went through the GPU, so the frames now hold a single level; a frameless image
  // takes the same count.
  mipmaps = 1;
  format = target;
  return ok;
}

}  // namespace ravlin::texture
