#pragma once
// Stand-ins for the JPEG XR layer decoders: each "paints" the output instead
// of decoding, so a test can tell where every texel came from. Texel (x, y)
// of a square output becomes (id, x, y, 255), where id is the first payload
// byte after the 138-byte container header. Every call is logged.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace testkit::vmtr {

enum class Painter : std::uint8_t { Gray, Rgba, YCoCg };

struct PaintCall {
  Painter painter = Painter::Gray;
  std::uint8_t id = 0;
  std::uint32_t side = 0;                     // of the square output
  std::array<std::uint8_t, 138> header{};     // the container header handed in
  std::size_t input_size = 0;
};

bool paint_gray(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);
bool paint_rgba(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);
bool paint_ycocg(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);
// Scribbles over the output and reports failure.
bool fail_decode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);

// The calls since the last take, in call order.
std::vector<PaintCall> take_paint_calls();

}  // namespace testkit::vmtr
