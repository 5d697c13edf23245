#pragma once
// The image file formats an export can choose. The numbers are stored in the
// settings file, so they never change.

#include <cstdint>

namespace ravlin::utils {

enum class ImageFileType : std::uint8_t {
  Dds = 0,
  Png = 1,
  Tiff = 2,
  Tga = 3,
  Pvr = 4,  // listed for the settings file; never written
};

}  // namespace ravlin::utils
