// Entropy-array headers, raw arrays and the RLE array decoder.
#include "oodle2/internal/newlz_arrays.h"

#include <cstring>

#include "oodle2/internal/oodlemalloc.h"

namespace oodle2 {
namespace {

// Reads three bytes as one big-endian value, the first byte highest.
std::uint32_t be24(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

std::uint64_t be40(const std::uint8_t* p) {
  return (std::uint64_t{p[0]} << 32) | (std::uint64_t{p[1]} << 24) | (std::uint64_t{p[2]} << 16) |
         (std::uint64_t{p[3]} << 8) | p[4];
}

constexpr const char* kNeed2 = "OODLE ERROR : corruption : 2 <= rrPtrDiff( from_end - from_ptr )\n";
constexpr const char* kNeed4 = "OODLE ERROR : corruption : 4 <= rrPtrDiff( from_end - from_ptr )\n";
constexpr const char* kNeed5 = "OODLE ERROR : corruption : 5 <= rrPtrDiff( from_end - from_ptr )\n";
constexpr const char* kHeaderZero = "OODLE ERROR : corruption : header == 0\n";

// Compressed-header lengths: header size, body length, raw length.
struct CompressedHeader {
  // header is the bytes the header itself takes (3 or 5), comp the body bytes after it, raw the
  // decoded bytes.
  std::int64_t header, comp, raw;
};

// Reads a short (byte 0 >= 0x80) or long compressed header; the caller has
// checked that 4 or 5 bytes are there.
CompressedHeader compressed_header(const std::uint8_t* from) {
  // Short form, 24 bits: bits 0-9 are comp and bits 10-19 are raw minus comp minus one, so raw
  // always exceeds comp. For example, 93 04 05 gives comp 5 and raw 5 + 1 + 193 = 199, while bits
  // 20-22 hold the type that callers take from from[0].
  if (from[0] >= 0x80) {
    const std::uint32_t v = be24(from);
    const std::int64_t comp = v & 0x3FF;
    return {3, comp, comp + 1 + ((v >> 10) & 0x3FF)};
  }
  // Long form, 40 bits: bits 0-17 are comp and bits 18-35 are raw minus one. Nothing here ties raw
  // to comp, so callers check that comp is below raw.
  const std::uint64_t v = be40(from);
  return {5, static_cast<std::int64_t>(v & 0x3FFFF), static_cast<std::int64_t>((v >> 18) & 0x3FFFF) + 1};
}

}  // namespace

// Parses one array at from and returns the bytes it spans (header plus body), setting *length to
// its decoded size. A raw array is copied into *slot when copy is set and otherwise *slot points
// into the input, while compressed arrays go to newLZ_decode_array. Any negative return is a
// failure.
std::int64_t newLZ_get_array(std::uint8_t** slot, const std::uint8_t* from, const std::uint8_t* from_end,
                             std::int64_t* length, std::int64_t capacity, bool copy, std::uint8_t* scratch,
                             std::uint8_t* scratch_end) {
  const std::int64_t n = from_end - from;
  if (n < 2) return report(kNeed2);
  std::int64_t header, len;
  if (from[0] >= 0x80) {
    // Bit 7 set marks a two-byte raw header or a short compressed one. Bits 4-6 pick the type, and
    // 0 means raw with a 12-bit length, at most 4095 bytes.
    const int type = (from[0] >> 4) & 7;
    if (type != 0) return newLZ_decode_array(type, slot, from, from_end, length, capacity, scratch, scratch_end);
    header = 2;
    len = ((std::int64_t{from[0]} << 8) | from[1]) & 0xFFF;
  } else if (n < 4) {
    if (n != 3) return -1;
    if (be24(from) != 0) return report(kHeaderZero);
    *slot = nullptr;
    *length = 0;
    return 3;
  } else if (from[0] >= 0x10) {
    return newLZ_decode_array(from[0] >> 4, slot, from, from_end, length, capacity, scratch, scratch_end);
  } else {
    // A zero high nibble is a three-byte raw length, limited to below 0x40000.
    header = 3;
    len = be24(from);
    if (len >= 0x40000) return -1;
  }
  if (len > capacity || len > n - header) return -1;
  if (copy) {
    if (len > 0) std::memcpy(*slot, from + header, static_cast<std::size_t>(len));
  } else {
    *slot = const_cast<std::uint8_t*>(from + header);
  }
  *length = len;
  return header + len;
}

std::int64_t newLZ_decode_array(int type, std::uint8_t** slot, const std::uint8_t* from,
                                const std::uint8_t* from_end, std::int64_t* length, std::int64_t capacity,
                                std::uint8_t* scratch, std::uint8_t* scratch_end) {
  // Types 6 and 7 have no decoder.
  if (type >= 6) return -1;
  const std::int64_t n = from_end - from;
  // Each form needs its whole header plus at least one body byte.
  if (from[0] >= 0x80 && n < 4) return report(kNeed4);
  if (from[0] < 0x80 && n < 5) return report(kNeed5);
  const CompressedHeader h = compressed_header(from);
  // A compressed body must be strictly shorter than its decoded size and must fit both the input
  // and the destination.
  if (h.comp > n - h.header || h.raw > capacity || h.comp >= h.raw) return -1;
  std::uint8_t* const to = *slot;
  // When the output starts at scratch, the decoders' scratch begins after those raw bytes, so
  // their working space cannot overwrite the output.
  if (to == scratch) {
    if (scratch_end - scratch < h.raw) return -1;
    scratch += h.raw;
  }
  const std::uint8_t* body = from + h.header;
  std::int64_t used;
  switch (type) {
    case 5: used = newLZ_decode_multiarray_body(body, h.comp, to, h.raw, scratch, scratch_end); break;
    case 3: used = newLZ_decode_rle_array(body, h.comp, to, h.raw, scratch, scratch_end); break;
    case 1: used = newLZ_decode_tans_array(body, h.comp, to, h.raw, scratch, scratch_end); break;
    // Types 2 and 4 are Huffman, and type 4 uses the two-set, six-stream layout.
    default: used = newLZ_decode_huff_array(body, h.comp, to, h.raw, type == 4); break;
  }
  // The decoder must consume exactly the body length, so a body with spare or missing bytes fails.
  if (used != h.comp) return -1;
  *length = h.raw;
  return h.header + h.comp;
}

// Parses the same headers as newLZ_get_array without decoding anything. It returns the bytes the
// array spans and sets *length to its decoded size.
std::int64_t newLZ_array_header_read(const std::uint8_t* from, const std::uint8_t* from_end, std::int64_t* length,
                                     std::int64_t capacity) {
  const std::int64_t n = from_end - from;
  if (n < 2) return report(kNeed2);
  std::int64_t header, body, raw;
  if (from[0] >= 0x80) {
    const int type = (from[0] >> 4) & 7;
    if (type == 0) {
      header = 2;
      body = raw = ((std::int64_t{from[0]} << 8) | from[1]) & 0xFFF;
    } else {
      if (n < 4) return report(kNeed4);
      if (type >= 6) return -1;
      const CompressedHeader h = compressed_header(from);
      header = h.header, body = h.comp, raw = h.raw;
    }
  } else if (n < 4) {
    if (n != 3) return -1;
    if (be24(from) != 0) return report(kHeaderZero);
    *length = 0;
    return 3;
  } else if (from[0] < 0x10) {
    header = 3;
    body = raw = be24(from);
    if (raw >= 0x40000) return -1;
  } else {
    // The long header is read only when all five bytes are present, and types 6 and 7 are rejected
    // as in the decoder.
    if ((from[0] >> 4) >= 6 || n < 5) return -1;
    const CompressedHeader h = compressed_header(from);
    if (h.comp >= h.raw) return -1;
    header = h.header, body = h.comp, raw = h.raw;
  }
  if (body > n - header || raw > capacity) return -1;
  *length = raw;
  return header + body;
}

std::int64_t newLZ_decode_rle_array(const std::uint8_t* body, std::int64_t comp_len, std::uint8_t* to,
                                    std::int64_t to_len, std::uint8_t* scratch, std::uint8_t* scratch_end) {
  if (comp_len == 0) return -1;
  // A one-byte body is that byte repeated over the whole output.
  if (comp_len == 1) {
    std::memset(to, body[0], static_cast<std::size_t>(to_len));
    return 1;
  }
  if (to_len < 1) return -1;
  const std::uint8_t* buf;
  std::int64_t buf_len;
  // A leading zero means the literals and commands follow as they are. Any other byte starts a
  // nested array that holds them.
  if (body[0] == 0) {
    buf = body + 1;
    buf_len = comp_len - 1;
  } else {
    // A nested array of commands, then the rest of the body, in scratch.
    std::uint8_t* nested = scratch;
    std::int64_t nested_len = 0;
    const std::int64_t used = newLZ_get_array(&nested, body, body + comp_len, &nested_len, scratch_end - scratch,
                                              true, scratch, scratch_end);
    if (used < 1) return -1;
    const std::int64_t rest = comp_len - used;
    // The nested output and the rest of the body are joined into one buffer in scratch, so
    // together they must fit there.
    if (nested_len + rest > scratch_end - scratch) return -1;
    if (rest > 0) std::memcpy(scratch + nested_len, body + used, static_cast<std::size_t>(rest));
    buf = scratch;
    buf_len = nested_len + rest;
  }
  // Literal cursor forward from the start, command cursor backward from the end.
  const std::uint8_t* lit = buf;
  const std::uint8_t* cmd = buf + buf_len;
  std::uint8_t* out = to;
  std::uint8_t* const out_end = to + to_len;
  std::uint8_t run = 0;
  while (lit < cmd) {
    const std::uint32_t c = cmd[-1];
    std::int64_t nlit, nrun;
    // In a one-byte command, the high nibble is the run length and the low nibble is 15 minus the
    // literal count. So 0x3A copies 5 literals and then 3 run bytes, and 0 copies 15 literals.
    if (c == 0 || c >= 0x30) {
      --cmd;
      nlit = 15 - (c & 0xF);
      nrun = c >> 4;
    } else if (c == 1) {
      --cmd;
      if (lit >= cmd) return -1;
      run = *lit++;
      continue;
    } else {
      // Two-byte commands join c and the byte before it into v, with c as the high byte.
      if (cmd - lit < 2) return -1;
      const std::uint32_t v = c * 256 + cmd[-2];
      cmd -= 2;
      // Commands 2 to 8 are literals only, in steps of 64, from 64 (v 0x200) up to 114688 (v
      // 0x8FF).
      if (c <= 8) {
        nlit = (static_cast<std::int64_t>(v) - 0x1FF) * 64;
        nrun = 0;
      } else if (c <= 15) {
        nlit = 0;
        nrun = (static_cast<std::int64_t>(v) - 0x8FF) * 128;
      } else {
        const std::uint32_t w = v - 0x1000;
        nlit = w & 0x3F;
        nrun = w >> 6;
      }
    }
    // Literals may not cross into the commands, and neither copy may pass the output's end.
    if (nlit > cmd - lit || nlit + nrun > out_end - out) return -1;
    std::memcpy(out, lit, static_cast<std::size_t>(nlit));
    out += nlit;
    lit += nlit;
    std::memset(out, run, static_cast<std::size_t>(nrun));
    out += nrun;
  }
  // Returning comp_len on a full output lets the used == comp check in newLZ_decode_array pass.
  return out == out_end ? comp_len : -1;
}

}  // namespace oodle2
