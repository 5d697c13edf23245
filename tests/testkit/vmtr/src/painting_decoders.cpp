/*
 * Decode functions that ignore their input except for its size, its first 138 bytes and byte 138.
 * They paint a coordinate pattern into the output and record each call in a list shared by all
 * threads. take_paint_calls hands over that list and clears it under the same mutex.
 */
#include "testkit/vmtr/painting_decoders.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace testkit::vmtr {
namespace {

std::mutex calls_mutex;
std::vector<PaintCall> calls;

bool paint(Painter painter, std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
  PaintCall call;
  call.painter = painter;
  call.input_size = input.size();
  std::copy_n(input.begin(), std::min<std::size_t>(input.size(), 138), call.header.begin());
  // Inputs of 138 bytes or fewer give id 0.
  call.id = input.size() > 138 ? input[138] : 0;
  // The output is taken as a square of 4-byte pixels: 4096 bytes give 1024 pixels and side 32.
  call.side = static_cast<std::uint32_t>(std::lround(std::sqrt(static_cast<double>(output.size() / 4))));
  for (std::uint32_t y = 0; y < call.side; ++y) {
    for (std::uint32_t x = 0; x < call.side; ++x) {
      std::uint8_t* p = output.data() + (std::size_t{y} * call.side + x) * 4;
      // Each pixel reads back as (id, x, y, 255), using the low bytes of x and y.
      p[0] = call.id;
      p[1] = static_cast<std::uint8_t>(x);
      p[2] = static_cast<std::uint8_t>(y);
      p[3] = 255;
    }
  }
  // Only the append is locked; painting touches the caller's buffer alone.
  std::lock_guard lock(calls_mutex);
  calls.push_back(call);
  return true;
}

}  // namespace

bool paint_gray(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
  return paint(Painter::Gray, input, output);
}
bool paint_rgba(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
  return paint(Painter::Rgba, input, output);
}
bool paint_ycocg(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
  return paint(Painter::YCoCg, input, output);
}
bool fail_decode(std::span<const std::uint8_t>, std::span<std::uint8_t> output) {
  std::fill(output.begin(), output.end(), std::uint8_t{0x77});
  return false;
}

std::vector<PaintCall> take_paint_calls() {
  std::lock_guard lock(calls_mutex);
  return std::exchange(calls, {});
}

}  // namespace testkit::vmtr
