/*
 * Reads single bits by loading up to eight source bytes into chunk_ each time all bits of the
 * previous chunk are used; UnexpectedEof comes only when no byte is left.
 */
#include "ravlin/utils/bit_stream.hpp"

#include <algorithm>

namespace ravlin::utils {

Result<std::uint8_t, BitStreamError> BitReader::read_bit() {
  if (bit_pos_ >= 8 * chunk_.size()) {
    std::size_t take = std::min<std::size_t>(8, source_.size() - source_pos_);
    if (take == 0) return Err{BitStreamError::UnexpectedEof};
    chunk_.clear();
    for (std::size_t i = 0; i < take; ++i) chunk_.push_back(source_[source_pos_ + i]);
    source_pos_ += take;
    bit_pos_ = 0;
  }
  std::uint8_t byte = chunk_[bit_pos_ / 8];
  // For the byte 0x80, MsbFirst reads 1 first and LsbFirst reads 0 first.
  unsigned shift = order_ == BitOrder::MsbFirst ? 7u - static_cast<unsigned>(bit_pos_ % 8)
                                                : static_cast<unsigned>(bit_pos_ % 8);
  ++bit_pos_;
  return static_cast<std::uint8_t>((byte >> shift) & 1u);
}

}  // namespace ravlin::utils
