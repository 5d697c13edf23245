#pragma once
// Test encoders of entropy arrays: raw, RLE, Huffman (three code
// descriptions, three or six streams), tANS (explicit or coded counts) and
// multi-arrays (concatenation and intervals). Each returns the whole array
// (header and body), or nothing when the input cannot be coded that way.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "testkit/oodle/stream_writer.hpp"

namespace testkit::oodle {

// Header of a compressed array (types 1 to 5): the short form when it fits.
Bytes compressed_array_header(int type, std::size_t comp_len, std::size_t raw_len);
// A whole compressed array from its body; nothing unless comp_len < raw_len.
std::optional<Bytes> compressed_array(int type, const Bytes& body, std::size_t raw_len);

Bytes raw_array(std::span<const std::uint8_t> data);

// RLE body (commands after a zero byte) and array.
Bytes rle_body(std::span<const std::uint8_t> data);
std::optional<Bytes> rle_array(std::span<const std::uint8_t> data);

enum class HuffDescription { Sparse, Gamma, Rice };
// Code lengths (0 = unused) of a length-limited Huffman code, at most 11 bits.
std::vector<int> huff_code_lengths(std::span<const std::uint8_t> data, int max_len = 11);
// Body of a type 2 (three streams) or type 4 (six streams) array coded with
// the given lengths; nothing when the description or the streams cannot
// carry them (too few bytes per stream).
std::optional<Bytes> huff_body(std::span<const std::uint8_t> data, const std::vector<int>& lengths,
                               HuffDescription description, bool six_streams);
std::optional<Bytes> huff_array(std::span<const std::uint8_t> data, HuffDescription description, bool six_streams,
                                int max_len = 11);

// Symbol counts normalised to 2^l_bits (every used symbol at least 1).
std::vector<std::uint32_t> tans_normalized_counts(std::span<const std::uint8_t> data, int l_bits);
// One decode-table entry per state, as the decoder spreads them.
struct TansStateEntry {
  std::uint8_t symbol;
  int nbits;
  std::uint32_t base;
};
std::vector<TansStateEntry> tans_spread(const std::vector<std::uint32_t>& counts, int l_bits);
// tANS body (at least 5 bytes of data, 2 or more symbols); explicit counts
// need at most 9 symbols.
std::optional<Bytes> tans_body(std::span<const std::uint8_t> data, int l_bits, bool explicit_counts);
std::optional<Bytes> tans_array(std::span<const std::uint8_t> data, int l_bits, bool explicit_counts);

// Type 5 bodies: the concatenation of whole arrays, and one output cut into
// intervals taken alternately from two raw entropy arrays.
Bytes multi_concat_body(const std::vector<Bytes>& arrays);
Bytes multi_interval_body(std::span<const std::uint8_t> data, const std::vector<std::size_t>& interval_lengths,
                          bool packed);

// Codings an encoder may try for one array: Huffman with each description
// (three streams) or Rice with six streams, tANS (coded counts, 11 bits),
// RLE, and a multi-array concatenating the two halves, each coded by the
// smallest of the other codings given.
enum class ArrayCoding { HuffRice, HuffGamma, HuffSparse, HuffSixStreams, Tans, Rle, MultiHalves };
// The smallest of the raw array and the codings given (tried only for 32
// bytes or more; the first wins a tie). With `long_header` every header
// takes its long form, whose first byte is below 0x80.
Bytes smallest_array(std::span<const std::uint8_t> data, std::span<const ArrayCoding> codings, bool long_header);

}  // namespace testkit::oodle
