#pragma once
// Block and quantum headers of the stream framing, the variable-length number
// of whole-match quanta, the overlapping match copy and the quantum checksum.

#include <cstdint>

namespace oodle2 {

constexpr std::int64_t OODLELZ_BLOCK_LEN = 0x40000;
constexpr std::int64_t OODLELZ_QUANTUM_LEN = 0x4000;  // quanta of the 2-byte header form

struct LZBlockHeader {
  std::int32_t version;
  std::int32_t decodeType;
  std::int32_t subType;
  std::int32_t memcpy;
  std::int32_t reset;
  std::int32_t checksum;
};

struct LZQuantumHeader {
  std::int32_t compLen;
  std::uint32_t checksum;  // the fill byte for a fill quantum
  std::int32_t wholeMatch;
  std::int64_t wholeMatchOffset;
  std::int32_t flagA;
  std::int32_t flagB;
};

// Decoder types that carry one quantum per block behind a 3-byte quantum header.
inline bool decode_type_is_newlz(std::int32_t type) { return type == 6 || type == 10 || type == 12; }

// Compressor (OodleLZ_Compressor) named by a decoder type; -1 for none.
std::int32_t compressor_of_decode_type(std::int32_t type);

// Reads a block header (the caller guarantees 2 readable bytes). Returns the
// pointer after it, or null for an invalid header.
const std::uint8_t* lz_block_header_read(LZBlockHeader* out, const std::uint8_t* ptr);

// Quantum header readers: return the header length, or -1 when it cannot be
// read within min(end, ptr + 16).
int lz_quantum_header_read(const std::uint8_t* ptr, const std::uint8_t* end, LZQuantumHeader* out,
                           bool checksum, std::int64_t rawLen);
int lz_small_quantum_header_read(const std::uint8_t* ptr, const std::uint8_t* end, LZQuantumHeader* out,
                                 bool checksum, std::int64_t rawLen);

// Big-endian variable-length number; returns the pointer after it or null.
// Values that would need more than 64 bits saturate.
const std::uint8_t* read_be_varint(const std::uint8_t* ptr, const std::uint8_t* end, std::uint64_t* out,
                                   int first_bits, int step_bits);

// dst[i] = dst[i - offset] for i in [0, len), in increasing order; writes no
// byte past dst + len. offset >= 1.
void copy_overlapping(std::uint8_t* dst, std::int64_t offset, std::int64_t len);

// Low 24 bits of the block hash over the bytes.
std::uint32_t lz_quantum_crc24(const std::uint8_t* ptr, std::int64_t len);

}  // namespace oodle2
