/*
 * Builds images for tests and reads back the bytes of written files. patterned_image goes through
 * Image::create and create_frame, so its images pass the library's checks, while raw_image sets
 * fields directly to make images those checks would refuse. read_file, u32_at and u16_at let a
 * test check header fields at byte offsets, and stacked_level0 gives the pixel bytes a test can
 * compare with a file's contents.
 */
#include "testkit/image/image_fixtures.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testkit::image {

using ravlin::texture::Image;

Image patterned_image(ravlin::texture::ImageFormat format, std::uint32_t width, std::uint32_t height,
                      std::uint32_t frame_count, std::uint32_t mipmaps) {
  auto created = Image::create(format, width, height, mipmaps);
  if (!created) throw std::runtime_error("patterned_image: " + describe(created.error()));
  Image image = std::move(created).value();
  for (std::uint32_t f = 0; f < frame_count; ++f) {
    auto frame = image.create_frame();
    if (!frame) throw std::runtime_error("patterned_image: " + describe(frame.error()));
    // Example: byte 300 of frame 1 is 300 * 7 + 31 + 300 / 251 = 2132, stored as 2132 mod 256 =
    // 84; the i / 251 term makes bytes i and i + 256 differ, which i * 7 alone would not.
    for (std::size_t i = 0; i < frame->size(); ++i) {
      (*frame)[i] = static_cast<std::uint8_t>(i * 7 + f * 31 + i / 251);
    }
  }
  return image;
}

Image raw_image(ravlin::texture::ImageFormat format, std::uint32_t width, std::uint32_t height, std::uint32_t mipmaps,
                std::size_t frames, std::size_t frame_bytes) {
  // Nothing is checked, so format, sizes, level count and frame lengths may disagree with one
  // another.
  Image image;
  image.format = format;
  image.width = width;
  image.height = height;
  image.mipmaps = mipmaps;
  image.frames.assign(frames, std::vector<std::uint8_t>(frame_bytes, 0));
  return image;
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  // Each at() throws std::out_of_range when offset + 3 passes the end; bytes 78 56 34 12 give
  // 0x12345678.
  return static_cast<std::uint32_t>(bytes.at(offset)) | static_cast<std::uint32_t>(bytes.at(offset + 1)) << 8 |
         static_cast<std::uint32_t>(bytes.at(offset + 2)) << 16 | static_cast<std::uint32_t>(bytes.at(offset + 3)) << 24;
}

std::uint16_t u16_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes.at(offset) | bytes.at(offset + 1) << 8);
}

std::vector<std::uint8_t> stacked_level0(const Image& image, std::size_t frame_count) {
  // Takes the first surface_size bytes of each frame; at(f) throws when frame_count exceeds the
  // frames held.
  const auto level0 = static_cast<std::size_t>(ravlin::texture::surface_size(image.format, image.width, image.height));
  std::vector<std::uint8_t> bytes;
  for (std::size_t f = 0; f < frame_count; ++f) {
    bytes.insert(bytes.end(), image.frames.at(f).begin(), image.frames.at(f).begin() + static_cast<long>(level0));
  }
  return bytes;
}

}  // namespace testkit::image
