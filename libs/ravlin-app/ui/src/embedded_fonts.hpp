#pragma once
// The font files built into the program (see embedded_fonts.cpp.in).

#include <cstddef>
#include <span>

namespace ravlin::app::ui::detail {

std::span<const unsigned char> dejavu_sans();
std::span<const unsigned char> dejavu_sans_bold();
std::span<const unsigned char> liberation_mono();
std::span<const unsigned char> liberation_mono_bold();
std::span<const unsigned char> ravlin_icons();

}  // namespace ravlin::app::ui::detail
