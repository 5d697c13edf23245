#pragma once
// Images filled with a known byte pattern, and byte-level helpers for the
// files the image writers produce.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "ravlin/texture/image.hpp"

namespace testkit::image {

// An image of `frame_count` frames whose byte i of frame f is
// (i * 7 + f * 31 + i / 251) mod 256: every frame and every position differs.
ravlin::texture::Image patterned_image(ravlin::texture::ImageFormat format, std::uint32_t width, std::uint32_t height,
                                       std::uint32_t frame_count = 1, std::uint32_t mipmaps = 1);

// An image built field by field, bypassing the checks of Image::create:
// `frames` frames of `frame_bytes` zero bytes each.
ravlin::texture::Image raw_image(ravlin::texture::ImageFormat format, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t mipmaps, std::size_t frames = 0, std::size_t frame_bytes = 0);

// The format of a number, whether or not the number names one.
inline ravlin::texture::ImageFormat fmt(std::uint32_t v) { return static_cast<ravlin::texture::ImageFormat>(v); }

// The whole file, or an empty list when it cannot be read.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

// Little-endian numbers at a byte offset.
std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t offset);
std::uint16_t u16_at(const std::vector<std::uint8_t>& bytes, std::size_t offset);

// The level 0 surfaces of the first `frame_count` frames, one after the other.
std::vector<std::uint8_t> stacked_level0(const ravlin::texture::Image& image, std::size_t frame_count);

}  // namespace testkit::image
