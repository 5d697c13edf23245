// The parts of the tile decoding that do not touch jxrlib: the container
// header, the pixel post-processing and the error texts.
#include <algorithm>

#include "clamp_byte.hpp"
#include "native/jxr.hpp"

namespace native {

std::array<std::uint8_t, kJxrHeaderSize> jxr_tile_header(std::uint32_t size) {
  // A JPEG XR file ("II", 0xBC, version 1) whose first directory lies at 32;
  // bytes 8-23 hold the pixel format GUID 24bppBGR that the first entry
  // points at. The container's width, height and byte count stay those of a
  // 128 x 128 tile for every size: the decoder takes the size from the
  // codestream header at 122.
  std::array<std::uint8_t, kJxrHeaderSize> header = {
      0x49, 0x49, 0xBC, 0x01, 0x20, 0x00, 0x00, 0x00,
      0x24, 0xC3, 0xDD, 0x6F, 0x03, 0x4E, 0xFE, 0x4B, 0xB1, 0x85, 0x3D, 0x77, 0x76, 0x8D, 0xC9, 0x0C,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x07, 0x00,                                                             // 7 entries
      0x01, 0xBC, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,  // pixel format at 8
      0x80, 0xBC, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00,  // width 128
      0x81, 0xBC, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00,  // height 128
      0x82, 0xBC, 0x0B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x9A, 0xF7, 0x8F, 0x42,  // 71.9836 dpi
      0x83, 0xBC, 0x0B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x9A, 0xF7, 0x8F, 0x42,
      0xC0, 0xBC, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x7A, 0x00, 0x00, 0x00,  // image at 122
      0xC1, 0xBC, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0xD8, 0x32, 0x00, 0x00,  // 13016 bytes
      0x00, 0x00, 0x00, 0x00,                                                 // no further directory
      'W', 'M', 'P', 'H', 'O', 'T', 'O', 0x00,
      0x11,  // reserved 0001, hard tiling 0, reserved 001
      0x01,  // no tiling, spatial order, no index table, overlap mode 1
      0xC0,  // short header, long words
      0x71,  // output colour format RGB, 8 bits
      0x00, 0x00, 0x00, 0x00,  // width - 1, height - 1 (big-endian), below
  };
  const std::uint32_t minus_one = std::clamp<std::uint32_t>(size, 1, 65536) - 1;
  header[134] = header[136] = static_cast<std::uint8_t>(minus_one >> 8);
  header[135] = header[137] = static_cast<std::uint8_t>(minus_one);
  return header;
}

namespace {

using detail::clamp_byte;

}  // namespace

void post_process_jxr_pixels(JxrVariant variant, std::span<std::uint8_t> pixels) {
  const std::size_t count = pixels.size() / 4;
  std::uint8_t* p = pixels.data();
  switch (variant) {
    case JxrVariant::Gray:
      for (std::size_t i = 0; i < count; ++i, p += 4) {
        p[1] = p[2] = p[0];
        p[3] = 255;
      }
      break;
    case JxrVariant::Rgba:
      for (std::size_t i = 0; i < count; ++i, p += 4) p[3] = 255;
      break;
    case JxrVariant::YCoCg:
      for (std::size_t i = 0; i < count; ++i, p += 4) {
        const int y = p[0];
        const int co = p[1] - 128;
        const int cg = p[2] - 128;
        p[0] = clamp_byte(y + co - cg);
        p[1] = clamp_byte(y + cg);
        p[2] = clamp_byte(y - co - cg);
        p[3] = 255;
      }
      break;
  }
}

JxrResult decode_jxr_gray(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
  return decode_jxr(JxrVariant::Gray, input, output);
}
JxrResult decode_jxr_rgba(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
  return decode_jxr(JxrVariant::Rgba, input, output);
}
JxrResult decode_jxr_ycocg(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
  return decode_jxr(JxrVariant::YCoCg, input, output);
}

const char* to_string(JxrStep step) {
  switch (step) {
    case JxrStep::CreateFactory: return "PKCreateFactory";
    case JxrStep::CreateCodecFactory: return "PKCreateCodecFactory";
    case JxrStep::CreateInputStream: return "CreateStreamFromMemory (input)";
    case JxrStep::CreateDecoder: return "CreateCodec (decoder)";
    case JxrStep::InitializeDecoder: return "PKImageDecode::Initialize";
    case JxrStep::LookUpPixelFormat: return "PixelFormatLookup";
    case JxrStep::GetFrameCount: return "PKImageDecode::GetFrameCount";
    case JxrStep::CreateConverter: return "CreateFormatConverter";
    case JxrStep::InitializeConverter: return "PKFormatConverter::Initialize";
    case JxrStep::CreateOutputStream: return "CreateStreamFromMemory (output)";
    case JxrStep::CreateSink: return "PKImageEncode_Create";
    case JxrStep::InitializeSink: return "PKImageEncode::Initialize";
    case JxrStep::SetSinkPixelFormat: return "PKImageEncode::SetPixelFormat";
    case JxrStep::SetSinkSize: return "PKImageEncode::SetSize";
    case JxrStep::GetResolution: return "PKImageDecode::GetResolution";
    case JxrStep::SetSinkResolution: return "PKImageEncode::SetResolution";
    case JxrStep::WriteSource: return "PKImageEncode_WriteSource";
    case JxrStep::TerminateSink: return "PKImageEncode::Terminate";
  }
  return "jxrlib";
}

std::string describe(const JxrError& error) {
  switch (error.kind) {
    case JxrError::Kind::InputTooShort: return "JPEG XR tile shorter than its 138-byte header";
    case JxrError::Kind::OutputTooSmall: return "JPEG XR tile larger than the output image";
    case JxrError::Kind::TooLarge: return "JPEG XR tile input or output far larger than a tile";
    case JxrError::Kind::Codec:
      return std::string(to_string(error.step)) + " failed with " + std::to_string(error.code);
    case JxrError::Kind::NoFrame: return "JPEG XR tile holds no image";
    case JxrError::Kind::HelperUnavailable: return "the JPEG XR helper process could not be started";
    case JxrError::Kind::HelperFailed: return "the JPEG XR helper process failed on this tile";
  }
  return "JPEG XR tile decoding failed";
}

}  // namespace native
