// Fuzzes the DCT picture decoder with whole files (the seeds are real
// pictures), and checks on the way that the scalar and SSE2 transforms
// agree on every block the stream holds, whatever its quantisation tables.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "kestrune/dct_asset.hpp"
#include "native/dct.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  auto image = kestrune::decode_dct_file(file);
  if (image && image->frames.at(0).size() != std::size_t{image->width} * image->height * 4) std::abort();

  if (size < kestrune::kDctStreamOffset || native::dct_best_kernels() != native::DctKernels::Sse2) return 0;
  const auto luma = kestrune::dct_quantisation_table(file.subspan<25, 64>());
  const auto chroma = kestrune::dct_quantisation_table(file.subspan<90, 64>());
  native::DctDecoder decoder;
  native::dct_decoder_init(decoder, file.subspan(kestrune::kDctStreamOffset));
  std::int32_t predictor = 0;
  for (int b = 0; b < 64; ++b) {
    native::DctBlock coefficients{};
    const int kind = native::dct_decode_block(decoder, b % 6 >= 4, predictor, coefficients);
    if (kind < 0) break;
    native::DctBlock scalar{};
    native::DctBlock simd{};
    const auto& quant = b % 6 >= 4 ? chroma : luma;
    native::dct_idct_block(coefficients, quant, scalar, native::DctKernels::Scalar);
    native::dct_idct_block(coefficients, quant, simd, native::DctKernels::Sse2);
    if (scalar != simd) std::abort();
    if (kind == 0) {
      native::DctBlock shortcut{};
      native::dct_idct_dc_only(coefficients[0], quant[0], shortcut);
      if (shortcut != scalar) std::abort();
    }
  }
  return 0;
}
