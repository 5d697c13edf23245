#pragma once
// JPEG XR tile layers of the virtual-texture page files. Each layer is a bare
// JPEG XR codestream; the caller puts one of the two fixed 138-byte container
// headers in front of it (`jxr_tile_header`) and asks for 32-bit pixels.
//
// The decoding itself is jxrlib's, which is not safe on corrupt codestreams.
// `decode_jxr_gray`, `decode_jxr_rgba` and `decode_jxr_ycocg` therefore run it
// in a helper process (kestrune-jxr-helper, shipped beside the executable): a
// layer that crashes or hangs the decoder only costs that helper, which is
// replaced on the next call. Whatever fails, the output is left transparent
// black (all bytes 0) and the failure is returned.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "ravlin/utils/result.hpp"

namespace native {

// How the decoded BGRA bytes of a layer become the output pixel.
enum class JxrVariant : std::uint8_t {
  Gray = 0,   // byte 0 copied to bytes 0, 1 and 2; opaque
  Rgba = 1,   // bytes 0, 1, 2 kept; opaque
  YCoCg = 2,  // bytes 0, 1, 2 are Y, Co + 128, Cg + 128; opaque
};

// The jxrlib call that failed, for messages.
enum class JxrStep : std::uint8_t {
  CreateFactory,
  CreateCodecFactory,
  CreateInputStream,
  CreateDecoder,
  InitializeDecoder,
  LookUpPixelFormat,
  GetFrameCount,
  CreateConverter,
  InitializeConverter,
  CreateOutputStream,
  CreateSink,
  InitializeSink,
  SetSinkPixelFormat,
  SetSinkSize,
  GetResolution,
  SetSinkResolution,
  WriteSource,
  TerminateSink,
};
const char* to_string(JxrStep step);

struct JxrError {
  enum class Kind : std::uint8_t {
    InputTooShort,      // shorter than the 138-byte header
    OutputTooSmall,     // the output cannot hold width x height x 4 bytes
    TooLarge,           // input or output far beyond any tile layer
    Codec,              // a jxrlib call failed: `step` and its `code`
    NoFrame,            // the stream holds no image
    HelperUnavailable,  // the helper process could not be started
    HelperFailed,       // the helper crashed, hung or answered nonsense
  };
  Kind kind = Kind::Codec;
  JxrStep step = JxrStep::CreateFactory;
  std::int32_t code = 0;

  friend bool operator==(const JxrError&, const JxrError&) = default;
};

// A readable one-line description of the failure.
std::string describe(const JxrError& error);

using JxrResult = ravlin::Result<void, JxrError>;

// Width and height of a tile layer: 128 for the colour, normal and specular
// layers, 32 for the roughness layer.
inline constexpr std::uint32_t kJxrTileSize = 128;
inline constexpr std::uint32_t kJxrSmallTileSize = 32;
inline constexpr std::size_t kJxrHeaderSize = 138;

// The container header that precedes a layer: a JPEG XR file with one 24-bit
// BGR image whose codestream header is complete up to the image size.
// `size` is 128 or 32 (any other size up to 65536 gives that square size).
std::array<std::uint8_t, kJxrHeaderSize> jxr_tile_header(std::uint32_t size);

// Decodes header + layer (`input`) into `output` as rows of 4-byte pixels
// with no gap between rows; output must hold width x height x 4 bytes.
JxrResult decode_jxr_gray(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);
JxrResult decode_jxr_rgba(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);
JxrResult decode_jxr_ycocg(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);
JxrResult decode_jxr(JxrVariant variant, std::span<const std::uint8_t> input, std::span<std::uint8_t> output);

// The helper executable the isolated decoders start. By default
// "kestrune-jxr-helper" beside the running executable; the program or a test
// may name another one before the first decode.
void set_jxr_helper_path(std::filesystem::path path);

// Decodes in this process, with no protection against a crashing decoder.
// Used by the helper process itself and by tests of the decoding sequence.
JxrResult decode_jxr_in_process(JxrVariant variant, std::span<const std::uint8_t> input,
                                std::span<std::uint8_t> output);

// The per-pixel post-processing of one variant, applied in place to a run of
// 4-byte BGRA pixels as the decoder delivers them.
void post_process_jxr_pixels(JxrVariant variant, std::span<std::uint8_t> pixels);

}  // namespace native
