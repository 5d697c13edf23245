// Stream framing shared by every compressor: block headers, quantum headers,
// the whole-match number and copy, the quantum checksum.
#include "oodle2/internal/rrlzh_lzhlw_shared.h"

#include <algorithm>
#include <cstring>

#include "oodle2/internal/oodlemalloc.h"

namespace oodle2 {

std::int32_t compressor_of_decode_type(std::int32_t type) {
  // Types with no case here (8, 9, negatives and anything above 12) give -1.
  switch (type) {
    case 0: return 1;    // LZHLW
    case 1: return 2;    // LZNIB
    case 2: return 4;    // LZB16
    case 3: return 5;    // LZBLW
    case 4: return 6;    // LZA
    case 5: return 7;    // LZNA
    case 6: return 8;    // Kraken
    case 7: return 0;    // LZH
    case 10: return 9;   // Mermaid (and Selkie)
    case 11: return 10;  // BitKnit
    case 12: return 13;  // Leviathan
    default: return -1;
  }
}

const std::uint8_t* lz_block_header_read(LZBlockHeader* out, const std::uint8_t* ptr) {
  *out = LZBlockHeader{};
  const std::uint32_t b0 = ptr[0];
  if ((b0 & 0xF) == 0xC) {
    if (((b0 >> 4) & 3) != 0) return nullptr;
    const std::uint32_t b1 = ptr[1];
    std::int32_t type = static_cast<std::int32_t>(b1 & 0x7F);
    out->version = 4;
    out->memcpy = (b0 >> 6) & 1;
    out->reset = (b0 >> 7) & 1;
    out->checksum = (b1 >> 7) & 1;
    // For example, b1 0x88 gives checksum 1 and type 8, which becomes decodeType 7 with subType 1.
    // Types 13 and above are rejected.
    if (type >= 13) return nullptr;
    if (type >= 7 && type <= 9) {
      out->subType = type - 7;
      type = 7;
    }
    out->decodeType = type;
    return ptr + 2;
  }
  const std::uint32_t version = b0 & 3;
  const std::uint32_t s = b0 >> 2;
  out->version = static_cast<std::int32_t>(version);
  if (version == 0) {
    const std::uint32_t f = (b0 >> 2) & 3;  // 3 is the current form, handled above
    // Form 2 gives decodeType 0, and forms 0 and 1 give 7; only form 0 is a plain copy.
    out->decodeType = f == 2 ? 0 : 7;
    out->memcpy = f == 0 ? 1 : 0;
    out->subType = (b0 >> 4) & 3;
    out->reset = (b0 >> 6) & 1;
    out->checksum = (b0 >> 7) & 1;
    return ptr + 1;
  }
  if (version == 1) {
    // For example, b0 0x55 is version 1, form 5, so decodeType 1, memcpy 0, reset 1 and checksum
    // 0. Forms 6 and 7 are rejected.
    const std::uint32_t f = (b0 >> 2) & 7;
    if (f <= 3) {
      out->decodeType = 7;
      out->subType = static_cast<std::int32_t>(f);
    } else if (f == 4) {
      out->decodeType = 0;
    } else if (f == 5) {
      out->decodeType = 1;
    } else {
      return nullptr;
    }
    out->memcpy = (b0 >> 5) & 1;
    out->reset = (b0 >> 6) & 1;
    out->checksum = (b0 >> 7) & 1;
    return ptr + 1;
  }
  std::uint32_t code;
  if (version == 2) {
    // Values below 12 are plain copies with reset set, and the whole value is the code. From 12
    // up, the two low bits of s-12 are reset and checksum and the rest is the code. For example,
    // b0 0x7A gives s 30 and t 18, so reset 0, checksum 1 and code 4, which is decodeType 0.
    if (s < 12) {
      out->memcpy = 1;
      out->reset = 1;
      code = s;
    } else {
      const std::uint32_t t = s - 12;
      out->reset = t & 1;
      out->checksum = (t >> 1) & 1;
      code = t >> 2;
    }
    if (code <= 3) {
      out->decodeType = 7;
      out->subType = static_cast<std::int32_t>(code);
    } else if (code <= 7) {
      out->decodeType = static_cast<std::int32_t>(code - 4);  // 4 LZHLW..., 6 LZB16, 7 LZBLW
    } else {
      return nullptr;
    }
    return ptr + 1;
  }
  // version 3
  if (s < 16) {
    out->memcpy = 1;
    out->reset = (b0 >> 5) & 1;
    code = (b0 >> 2) & 7;
  } else {
    const std::uint32_t t = s - 16;
    out->reset = t & 1;
    out->checksum = (t >> 1) & 1;
    code = t >> 2;
  }
  if (code <= 5) {
    out->decodeType = static_cast<std::int32_t>(code);
  } else if (code == 6) {
    OODLE_LOG_ERROR("OODLE ERROR : invalid V3 decodetype\n");
    return nullptr;
  } else if (code <= 10) {
    out->decodeType = 7;
  } else {
    return nullptr;
  }
  return ptr + 1;
}

const std::uint8_t* read_be_varint(const std::uint8_t* ptr, const std::uint8_t* end, std::uint64_t* out,
                                   int first_bits, int step_bits) {
  // A big-endian word of at least 2^first_bits stands alone. Otherwise bytes follow, each weighted
  // by a further step_bits: a byte below 2^step_bits adds itself plus 2^step_bits and continues,
  // and the first byte at or above that adds itself minus 2^step_bits and ends. For example, with
  // 15 and 7, bytes 0x80 0x05 give 5, and bytes 0x00 0x05 0x81 give 5 + 32768 + 1·32768 = 65541.
  if (end - ptr < 2) return nullptr;
  const std::uint64_t top = std::uint64_t{1} << first_bits;
  const std::uint64_t w = (std::uint64_t{ptr[0]} << 8) | ptr[1];
  ptr += 2;
  if (w >= top) {
    *out = w - top;
    return ptr;
  }
  const std::uint64_t step_top = std::uint64_t{1} << step_bits;
  // The sum is shifted left by first_bits at the end; a sum that would not fit
  // in 64 bits then saturates (and fails every later range test).
  const std::uint64_t limit = ~std::uint64_t{0} >> first_bits;
  std::uint64_t sum = 0;
  int shift = 0;
  bool saturated = false;
  for (;;) {
    if (ptr >= end) return nullptr;
    const std::uint64_t b = *ptr++;
    const bool last = b >= step_top;
    const std::uint64_t addend = last ? b - step_top : b + step_top;
    if (!saturated && addend != 0) {
      if (shift >= 64 - first_bits || addend > (limit >> shift)) {
        saturated = true;
      } else {
        sum += addend << shift;
        if (sum > limit) saturated = true;
      }
    }
    if (last) break;
    shift += step_bits;
    // Caps the counter so long runs of continuation bytes cannot overflow it; any nonzero addend
    // this far out has already saturated.
    if (shift > 64) shift = 64;
  }
  std::uint64_t value = (sum << first_bits) + w + top;
  // The second test catches overflow in the final addition.
  if (saturated || value < (sum << first_bits)) value = ~std::uint64_t{0};
  *out = value;
  return ptr;
}

namespace {

// Shared body of both quantum header forms: `bits` is 18 (3-byte) or 14 (2-byte).
int quantum_header_read(const std::uint8_t* ptr, const std::uint8_t* end, LZQuantumHeader* out, bool checksum,
                        std::int64_t rawLen, int bytes, int bits) {
  *out = LZQuantumHeader{};
  // Header reads never look more than 16 bytes past ptr.
  const std::uint8_t* limit = end - ptr > 16 ? ptr + 16 : end;
  if (limit - ptr < bytes) return -1;
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | ptr[i];
  const std::uint32_t mask = (1u << bits) - 1;
  const std::uint32_t n = v & mask;
  const std::uint8_t* p = ptr + bytes;
  auto read_checksum = [&]() -> bool {
    if (!checksum) return true;
    if (limit - p < 3) return false;
    out->checksum = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    p += 3;
    return true;
  };
  // An n equal to mask is an escape whose upper bits choose a special form. A smaller n is a
  // length of n+1: for example, bytes 0x08 0x00 0x09 give compLen 10, flagA 0 and flagB 1.
  if (n < mask) {
    out->compLen = static_cast<std::int32_t>(n + 1);
    out->flagA = static_cast<std::int32_t>((v >> bits) & 1);
    out->flagB = static_cast<std::int32_t>((v >> (bits + 1)) & 1);
    if (!read_checksum()) return -1;
    return static_cast<int>(p - ptr);
  }
  const std::uint32_t kind = v >> bits;
  switch (kind) {
    // Whole match: the varint plus one becomes the offset, clamped to INT64_MAX, and no payload
    // follows.
    case 0: {
      std::uint64_t number = 0;
      const std::uint8_t* after = read_be_varint(p, limit, &number, 15, 7);
      if (after == nullptr) return -1;
      if (number == 0) return -1;  // offset 1
      out->wholeMatch = 1;
      out->wholeMatchOffset = number >= static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                                               : static_cast<std::int64_t>(number + 1);
      out->compLen = 0;
      return static_cast<int>(after - ptr);
    }
    // Only a single checksum byte follows; there is no payload.
    case 1:
      if (limit - p < 1) return -1;
      out->checksum = *p++;
      out->compLen = 0;
      return static_cast<int>(p - ptr);
    // The payload is stored raw, so its length is rawLen clamped to INT32_MAX.
    case 2:
      out->compLen = static_cast<std::int32_t>(std::min<std::int64_t>(rawLen, INT32_MAX));
      if (!read_checksum()) return -1;
      return static_cast<int>(p - ptr);
    default:
      OODLE_LOG_ERROR("OODLE ERROR : invalid QH ; unused special value\n");
      return -1;
  }
}

}  // namespace

int lz_quantum_header_read(const std::uint8_t* ptr, const std::uint8_t* end, LZQuantumHeader* out, bool checksum,
                           std::int64_t rawLen) {
  return quantum_header_read(ptr, end, out, checksum, rawLen, 3, 18);
}

int lz_small_quantum_header_read(const std::uint8_t* ptr, const std::uint8_t* end, LZQuantumHeader* out,
                                 bool checksum, std::int64_t rawLen) {
  return quantum_header_read(ptr, end, out, checksum, rawLen, 2, 14);
}

void copy_overlapping(std::uint8_t* dst, std::int64_t offset, std::int64_t len) {
  // Copies forwards, so an offset smaller than len repeats the pattern; offset 1 fills with one
  // byte. Short copies go byte by byte, and longer ones move 8 bytes at a time and finish
  // bytewise.
  const std::uint8_t* src = dst - offset;
  if (len < 16) {
    for (std::int64_t i = 0; i < len; ++i) dst[i] = src[i];
    return;
  }
  std::uint8_t* const end = dst + len;
  std::uint64_t unit;
  // With an offset of 8 or more, an 8-byte unit never overlaps its own destination, so block
  // copies reproduce the repeat.
  if (offset >= 8) {
    std::memcpy(&unit, src, 8);
    std::memcpy(dst, &unit, 8);
  } else {
    // Spread the pattern so that source and destination end up a multiple of
    // the offset and at least 8 bytes apart.
    static constexpr int kAdd[8] = {0, 1, 2, 1, 4, 4, 4, 4};
    static constexpr int kBack[8] = {8, 8, 8, 7, 8, 9, 10, 11};
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
    dst[3] = src[3];
    src += kAdd[offset];
    std::memcpy(&unit, src, 4);
    std::memcpy(dst + 4, &unit, 4);
    src -= kBack[offset];
  }
  src += 8;
  dst += 8;
  while (end - dst >= 8) {
    std::memcpy(&unit, src, 8);
    std::memcpy(dst, &unit, 8);
    src += 8;
    dst += 8;
  }
  while (dst < end) *dst++ = *src++;
}

std::uint32_t lz_quantum_crc24(const std::uint8_t* ptr, std::int64_t len) {
  // FNV-1a over the bytes, folded to 24 bits.
  std::uint32_t h = 2166136261u;
  for (std::int64_t i = 0; i < len; ++i) h = (h ^ ptr[i]) * 16777619u;
  // Folding the top byte into the low byte lets all 32 bits affect the result; for example, empty
  // input gives 0x1C9D44.
  return (h ^ (h >> 24)) & 0xFFFFFF;
}

}  // namespace oodle2
