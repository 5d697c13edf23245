#pragma once
// BitReader: takes single bits from a byte source, refilling an inline chunk
// of at most eight bytes, most or least significant bit first.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "ravlin/utils/result.hpp"
#include "ravlin/utils/stack_vec.hpp"

namespace ravlin::utils {

enum class BitOrder : std::uint8_t { MsbFirst, LsbFirst };

enum class BitStreamError : std::uint8_t {
  UnexpectedEof,  // the source has no byte left
};

// A readable one-line description.
inline std::string describe(BitStreamError) { return "unexpected end of the bit stream"; }

class BitReader {
 public:
  BitReader(std::span<const std::uint8_t> source, BitOrder order) : source_(source), order_(order) {}

  // The next bit (0 or 1), or UnexpectedEof when the source is exhausted.
  Result<std::uint8_t, BitStreamError> read_bit();

 private:
  std::span<const std::uint8_t> source_;
  std::size_t source_pos_ = 0;
  StackVec<std::uint8_t, 8> chunk_;
  std::size_t bit_pos_ = 0;
  BitOrder order_;
};

}  // namespace ravlin::utils
