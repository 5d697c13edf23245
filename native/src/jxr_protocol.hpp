#pragma once
// The messages between the program and the JPEG XR helper process. Both run
// on the same machine from the same build, so numbers travel in host order.

#include <cstdint>

namespace native::protocol {

inline constexpr std::uint32_t kRequestMagic = 0x524A584B;   // "KXJR"
inline constexpr std::uint32_t kResponseMagic = 0x534A584B;  // "KXJS"
// Far above any tile layer (a 128 x 128 layer is tens of kilobytes).
inline constexpr std::uint32_t kMaxInput = 16u << 20;
inline constexpr std::uint32_t kMaxOutput = 16u << 20;

struct Request {
  std::uint32_t magic;
  std::uint8_t variant;
  std::uint8_t reserved[3];
  std::uint32_t input_size;
  std::uint32_t output_size;
  // followed by input_size bytes
};

struct Response {
  std::uint32_t magic;
  std::uint8_t ok;
  std::uint8_t kind;
  std::uint8_t step;
  std::uint8_t reserved;
  std::int32_t code;
  std::uint32_t output_size;
  // followed by output_size bytes when ok
};

}  // namespace native::protocol
