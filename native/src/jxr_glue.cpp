// The one translation unit that includes jxrlib (its headers define the
// macros min and max, so nothing else may see them). It runs the decoding
// sequence for one tile layer in the calling process.
#include <cstring>
#include <limits>
#include <vector>

#include "native/jxr.hpp"

extern "C" {
#include <JXRGlue.h>
}
#undef min
#undef max

namespace native {
namespace {

// Zero bytes after the input: the decoder reads its stream in whole packets
// and may look past the end of a truncated layer.
constexpr std::size_t kInputPadding = 4096;

JxrResult codec_error(JxrStep step, ERR code) {
  return ravlin::Err{JxrError{JxrError::Kind::Codec, step, static_cast<std::int32_t>(code)}};
}

#define JXR_CALL(step, expr)                                  \
  do {                                                        \
    const ERR jxr_call_result_ = (expr);                      \
    if (Failed(jxr_call_result_)) return codec_error(step, jxr_call_result_); \
  } while (false)

// Owners of the jxrlib objects, released in reverse order of creation.
struct JxrObjects {
  PKFactory* factory = nullptr;
  PKCodecFactory* codec_factory = nullptr;
  PKImageDecode* decoder = nullptr;
  struct WMPStream* input_stream = nullptr;  // until the decoder owns it
  PKFormatConverter* converter = nullptr;
  PKImageEncode* sink = nullptr;
  struct WMPStream* output_stream = nullptr;  // until the sink owns it

  JxrObjects() = default;
  JxrObjects(const JxrObjects&) = delete;
  JxrObjects& operator=(const JxrObjects&) = delete;
  ~JxrObjects() {
    if (sink != nullptr) sink->Release(&sink);  // closes its stream
    if (output_stream != nullptr) output_stream->Close(&output_stream);
    if (converter != nullptr) converter->Release(&converter);
    if (decoder != nullptr) decoder->Release(&decoder);  // closes the input stream it owns
    if (input_stream != nullptr) input_stream->Close(&input_stream);
    if (codec_factory != nullptr) codec_factory->Release(&codec_factory);
    if (factory != nullptr) factory->Release(&factory);
  }
};

// The sink's row writer: post-processes the rows in place, writes them to the
// sink's output stream and advances its current line. No header is written;
// the first call only marks it done.
ERR write_rows(JxrVariant variant, PKImageEncode* sink, U32 line_count, U8* pixels, U32 stride) {
  if (!sink->fHeaderDone) {
    sink->fHeaderDone = TRUE;
    sink->idxCurrentLine = 0;
  }
  const std::size_t bytes = static_cast<std::size_t>(line_count) * stride;
  post_process_jxr_pixels(variant, {pixels, bytes});
  const ERR written = sink->pStream->Write(sink->pStream, pixels, bytes);
  if (Failed(written)) return written;
  sink->idxCurrentLine += line_count;
  return WMP_errSuccess;
}

// jxrlib's sink carries no user data, so each variant has its own callback.
ERR jxr_gray_rows(PKImageEncode* sink, U32 line_count, U8* pixels, U32 stride) {
  return write_rows(JxrVariant::Gray, sink, line_count, pixels, stride);
}
ERR jxr_opaque_rows(PKImageEncode* sink, U32 line_count, U8* pixels, U32 stride) {
  return write_rows(JxrVariant::Rgba, sink, line_count, pixels, stride);
}
ERR jxr_ycocg_rows(PKImageEncode* sink, U32 line_count, U8* pixels, U32 stride) {
  return write_rows(JxrVariant::YCoCg, sink, line_count, pixels, stride);
}

ERR (*row_callback(JxrVariant variant))(PKImageEncode*, U32, U8*, U32) {
  switch (variant) {
    case JxrVariant::Gray: return &jxr_gray_rows;
    case JxrVariant::Rgba: return &jxr_opaque_rows;
    case JxrVariant::YCoCg: return &jxr_ycocg_rows;
  }
  return &jxr_opaque_rows;
}

JxrResult decode(JxrVariant variant, std::vector<std::uint8_t>& input, std::span<std::uint8_t> output) {
  JxrObjects jxr;
  JXR_CALL(JxrStep::CreateFactory, PKCreateFactory(&jxr.factory, PK_SDK_VERSION));
  JXR_CALL(JxrStep::CreateCodecFactory, PKCreateCodecFactory(&jxr.codec_factory, WMP_SDK_VERSION));
  JXR_CALL(JxrStep::CreateInputStream,
           jxr.factory->CreateStreamFromMemory(&jxr.input_stream, input.data(), input.size()));
  JXR_CALL(JxrStep::CreateDecoder,
           jxr.codec_factory->CreateCodec(&IID_PKImageWmpDecode, reinterpret_cast<void**>(&jxr.decoder)));
  JXR_CALL(JxrStep::InitializeDecoder, jxr.decoder->Initialize(jxr.decoder, jxr.input_stream));
  jxr.decoder->fStreamOwner = TRUE;
  jxr.input_stream = nullptr;

  PKImageDecode& decoder = *jxr.decoder;
  const std::size_t width = decoder.WMP.wmiI.cWidth;
  const std::size_t height = decoder.WMP.wmiI.cHeight;
  if (width == 0 || height == 0 || width > output.size() / 4 || height > output.size() / 4 / width) {
    return ravlin::Err{JxrError{JxrError::Kind::OutputTooSmall}};
  }

  decoder.WMP.wmiSCP.bfBitstreamFormat = SPATIAL;
  decoder.WMP.wmiSCP.uAlphaMode = 0;
  decoder.WMP.wmiSCP.sbSubband = SB_NO_FLEXBITS;
  decoder.WMP.bIgnoreOverlap = FALSE;
  PKPixelInfo target{};
  target.pGUIDPixFmt = &GUID_PKPixelFormat32bppBGRA;
  JXR_CALL(JxrStep::LookUpPixelFormat, PixelFormatLookup(&target, LOOKUP_FORWARD));
  decoder.WMP.wmiI.cfColorFormat = target.cfColorFormat;
  decoder.WMP.wmiI.bdBitDepth = target.bdBitDepth;
  decoder.WMP.wmiI.cBitsPerUnit = target.cbitUnit;
  decoder.WMP.wmiI.cThumbnailWidth = width;
  decoder.WMP.wmiI.cThumbnailHeight = height;
  decoder.WMP.wmiI.bSkipFlexbits = FALSE;
  decoder.WMP.wmiI.cROILeftX = 0;
  decoder.WMP.wmiI.cROITopY = 0;
  decoder.WMP.wmiI.cROIWidth = width;
  decoder.WMP.wmiI.cROIHeight = height;
  decoder.WMP.wmiI.oOrientation = O_NONE;
  decoder.WMP.wmiI.cPostProcStrength = 0;
  decoder.WMP.wmiSCP.bVerbose = FALSE;

  U32 frames = 0;
  JXR_CALL(JxrStep::GetFrameCount, decoder.GetFrameCount(&decoder, &frames));
  if (frames == 0) return ravlin::Err{JxrError{JxrError::Kind::NoFrame}};

  // The container says 24-bit BGR, for which this jxrlib has no converter to
  // 32-bit BGRA. The decoder already produces the target layout (its image
  // information was set from it above), so the converter only has to pass
  // the rows through: tell it the source is the target format.
  decoder.guidPixFormat = GUID_PKPixelFormat32bppBGRA;
  JXR_CALL(JxrStep::CreateConverter, jxr.codec_factory->CreateFormatConverter(&jxr.converter));
  JXR_CALL(JxrStep::InitializeConverter,
           jxr.converter->Initialize(jxr.converter, jxr.decoder, nullptr, GUID_PKPixelFormat32bppBGRA));

  const std::size_t image_bytes = width * height * 4;
  JXR_CALL(JxrStep::CreateOutputStream,
           jxr.factory->CreateStreamFromMemory(&jxr.output_stream, output.data(), image_bytes));
  JXR_CALL(JxrStep::CreateSink, PKImageEncode_Create(&jxr.sink));
  PKImageEncode& sink = *jxr.sink;
  sink.WritePixels = row_callback(variant);
  JXR_CALL(JxrStep::InitializeSink, sink.Initialize(&sink, jxr.output_stream, nullptr, 0));
  jxr.output_stream = nullptr;
  JXR_CALL(JxrStep::SetSinkPixelFormat, sink.SetPixelFormat(&sink, GUID_PKPixelFormat32bppBGRA));
  sink.WMP.wmiSCP.bBlackWhite = decoder.WMP.wmiSCP.bBlackWhite;
  JXR_CALL(JxrStep::SetSinkSize, sink.SetSize(&sink, static_cast<I32>(width), static_cast<I32>(height)));
  Float resolution_x = 0;
  Float resolution_y = 0;
  JXR_CALL(JxrStep::GetResolution, decoder.GetResolution(&decoder, &resolution_x, &resolution_y));
  JXR_CALL(JxrStep::SetSinkResolution, sink.SetResolution(&sink, resolution_x, resolution_y));

  PKRect rect{0, 0, static_cast<I32>(width), static_cast<I32>(height)};
  JXR_CALL(JxrStep::WriteSource, PKImageEncode_WriteSource(&sink, jxr.converter, &rect));
  JXR_CALL(JxrStep::TerminateSink, sink.Terminate(&sink));
  return {};
}

}  // namespace

JxrResult decode_jxr_in_process(JxrVariant variant, std::span<const std::uint8_t> input,
                                std::span<std::uint8_t> output) {
  std::memset(output.data(), 0, output.size());
  if (input.size() < kJxrHeaderSize) return ravlin::Err{JxrError{JxrError::Kind::InputTooShort}};
  std::vector<std::uint8_t> padded(input.size() + kInputPadding, 0);
  std::memcpy(padded.data(), input.data(), input.size());
  JxrResult result = decode(variant, padded, output);
  if (!result) std::memset(output.data(), 0, output.size());
  return result;
}

}  // namespace native
