/*
 * Makes test pictures, runs them through libjpeg-turbo, and repacks a baseline JPEG into the .dct
 * layout. split_jpeg walks the marker segments and collects the quantisation tables, the Huffman
 * tables (with codes derived by build_codes), the frame size and the unstuffed scan. dct_file
 * places those into the fixed header and appends the stream. standard_tables caches the Huffman
 * tables of a small encoded picture, and BitWriter uses such tables to emit hand-built DC and AC
 * codes most significant bit first.
 */
#include "testkit/dct/dct_files.hpp"

#include <turbojpeg.h>

#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

namespace testkit::dct {

namespace {

// Clamps to 0..255 and rounds half away from zero: 12.5 gives 13, 300 gives 255, -3 gives 0.
std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : std::lround(v))); }

// Throws rather than read past the end.
std::uint16_t be16(const ByteVec& bytes, std::size_t at) {
  if (at + 2 > bytes.size()) throw std::runtime_error("JPEG cut short");
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// Canonical codes: codes of one length are consecutive, and each new length starts at (next code)
// << 1. Counts {0,1,5} give 00 at length 2, then 010 to 110 at length 3. symbols.at throws if the
// counts claim more symbols than the list holds.
void build_codes(HuffmanTable& table) {
  std::uint32_t code = 0;
  std::size_t index = 0;
  for (int length = 1; length <= 16; ++length) {
    for (int i = 0; i < table.counts[static_cast<std::size_t>(length - 1)]; ++i, ++code, ++index) {
      table.codes[table.symbols.at(index)] = HuffmanCode{static_cast<std::uint16_t>(code), static_cast<std::uint8_t>(length)};
    }
    code <<= 1;
  }
}

}  // namespace

Picture smooth_picture(std::uint32_t width, std::uint32_t height) {
  // A zero width or height gives empty pixels; the divisions run only inside the loops, so nothing
  // divides by zero.
  Picture picture{width, height, ByteVec(std::size_t{width} * height * 3)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const double u = double(x) / width;
      const double v = double(y) / height;
      std::uint8_t* p = &picture.rgb[(std::size_t{y} * width + x) * 3];
      p[0] = to_byte(255 * u * (0.6 + 0.4 * std::sin(v * 6.0)));
      p[1] = to_byte(128 + 100 * std::sin(u * 5.0 + v * 3.0));
      p[2] = to_byte(255 * (1 - v) * (0.5 + 0.5 * std::cos(u * 4.0)));
    }
  }
  return picture;
}

Picture detailed_picture(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  Picture picture{width, height, ByteVec(std::size_t{width} * height * 3)};
  // Three noise draws per pixel in a fixed order, so the same seed reproduces the same picture.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-40, 40);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &picture.rgb[(std::size_t{y} * width + x) * 3];
      // Diagonal bands 3 pixels wide, shifting every 5 rows, with 2 bands of every 4 on; below
      // that is a 23 by 17 checkerboard.
      const bool stripe = ((x / 3 + y / 5) % 4) < 2;
      const bool square = ((x / 23) + (y / 17)) % 2 == 0;
      const double wave = 60 * std::sin(x * 0.9) * std::cos(y * 0.7);
      p[0] = to_byte((stripe ? 200 : 50) + wave + noise(rng));
      p[1] = to_byte((square ? 180 : 70) - wave + noise(rng));
      p[2] = to_byte(((x ^ y) & 0xFF) * 0.8 + noise(rng));
    }
  }
  return picture;
}

ByteVec encode_jpeg(const Picture& picture, int quality) {
  tjhandle handle = tjInitCompress();
  if (handle == nullptr) throw std::runtime_error("tjInitCompress failed");
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // Pitch 0 means rows are tightly packed. The library allocates `out`, which is copied and then
  // freed before any throw.
  const int status = tjCompress2(handle, picture.rgb.data(), static_cast<int>(picture.width), 0,
                                 static_cast<int>(picture.height), TJPF_RGB, &out, &size, TJSAMP_420, quality, 0);
  ByteVec jpeg;
  if (status == 0) jpeg.assign(out, out + size);
  tjFree(out);
  tjDestroy(handle);
  if (status != 0) throw std::runtime_error("tjCompress2 failed");
  return jpeg;
}

ByteVec decode_jpeg_rgba(const ByteVec& jpeg, bool fast_upsample) {
  tjhandle handle = tjInitDecompress();
  if (handle == nullptr) throw std::runtime_error("tjInitDecompress failed");
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  ByteVec rgba;
  // The header is read first to size the RGBA buffer at width * height * 4.
  int status = tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorspace);
  if (status == 0) {
    rgba.resize(std::size_t(width) * height * 4);
    status = tjDecompress2(handle, jpeg.data(), jpeg.size(), rgba.data(), width, 0, height, TJPF_RGBA,
                           fast_upsample ? TJFLAG_FASTUPSAMPLE : 0);
  }
  tjDestroy(handle);
  if (status != 0) throw std::runtime_error("tjDecompress2 failed");
  return rgba;
}

JpegParts split_jpeg(const ByteVec& jpeg) {
  JpegParts parts;
  if (be16(jpeg, 0) != 0xFFD8) throw std::runtime_error("no SOI");
  std::size_t at = 2;
  int dqt_seen = 0;
  int dht_seen = 0;
  while (at + 4 <= jpeg.size()) {
    if (jpeg[at] != 0xFF) throw std::runtime_error("marker expected");
    const std::uint8_t marker = jpeg[at + 1];
    const std::size_t length = be16(jpeg, at + 2);
    const std::size_t body = at + 4;
    // Segment length counts its own two bytes, so the next marker starts at at + 2 + length.
    const std::size_t end = at + 2 + length;
    if (end > jpeg.size()) throw std::runtime_error("segment cut short");
    if (marker == 0xDB) {  // DQT: one or more tables
      // Each table is one precision/id byte plus 64 values; only 8-bit precision is accepted, id 0
      // goes to luma and any other id to chroma.
      for (std::size_t p = body; p < end; p += 65) {
        if (jpeg[p] >> 4 != 0) throw std::runtime_error("16-bit quantisation table");
        auto& table = (jpeg[p] & 15) == 0 ? parts.luma_quant : parts.chroma_quant;
        std::memcpy(table.data(), &jpeg[p + 1], 64);
        ++dqt_seen;
      }
    } else if (marker == 0xC4) {  // DHT
      for (std::size_t p = body; p < end;) {
        const int table_class = jpeg[p] >> 4;
        const int id = jpeg[p] & 15;
        // class * 2 + id maps DC tables to 0 and 1 and AC tables to 2 and 3, matching JpegParts;
        // .at throws on an out-of-range pair.
        HuffmanTable& table = parts.tables.at(static_cast<std::size_t>(table_class * 2 + id));
        std::size_t total = 0;
        // Stores each count and adds it to the total in one step.
        for (std::size_t i = 0; i < 16; ++i) total += table.counts[i] = jpeg[p + 1 + i];
        table.symbols.assign(jpeg.begin() + static_cast<std::ptrdiff_t>(p + 17),
                             jpeg.begin() + static_cast<std::ptrdiff_t>(p + 17 + total));
        build_codes(table);
        p += 17 + total;
        ++dht_seen;
      }
    } else if (marker == 0xC0) {  // SOF0
      parts.height = be16(jpeg, body + 1);
      parts.width = be16(jpeg, body + 3);
      // body+5 is the component count; each component takes 3 bytes from body+6, so the sampling
      // bytes sit at 7, 10 and 13.
      if (jpeg[body + 5] != 3 || jpeg[body + 7] != 0x22 || jpeg[body + 10] != 0x11 || jpeg[body + 13] != 0x11) {
        throw std::runtime_error("not 4:2:0 YCbCr");
      }
    } else if (marker == 0xC1 || marker == 0xC2 || marker == 0xDD) {
      throw std::runtime_error("not a baseline JPEG without restarts");
    } else if (marker == 0xDA) {  // SOS, then the scan up to the next marker
      // 0xFF 0x00 becomes a single 0xFF, and any other 0xFF ends the scan.
      for (std::size_t p = end; p < jpeg.size(); ++p) {
        if (jpeg[p] != 0xFF) {
          parts.scan.push_back(jpeg[p]);
          continue;
        }
        if (p + 1 < jpeg.size() && jpeg[p + 1] == 0x00) {
          parts.scan.push_back(0xFF);
          ++p;
          continue;
        }
        break;
      }
      // Requires exactly two quantisation tables and four Huffman tables before the scan.
      if (dqt_seen != 2 || dht_seen != 4) throw std::runtime_error("tables missing");
      return parts;
    }
    at = end;
  }
  throw std::runtime_error("no scan");
}

ByteVec dct_file(const std::array<std::uint8_t, 64>& luma_quant, const std::array<std::uint8_t, 64>& chroma_quant,
                 std::uint16_t width, std::uint16_t height, const ByteVec& stream) {
  // All header bytes except the tables and the size stay zero; the copy is skipped for an empty
  // stream.
  ByteVec file(kDctHeaderSize + stream.size(), 0);
  std::memcpy(&file[25], luma_quant.data(), 64);
  std::memcpy(&file[90], chroma_quant.data(), 64);
  file[159] = static_cast<std::uint8_t>(height >> 8);
  file[160] = static_cast<std::uint8_t>(height);
  file[161] = static_cast<std::uint8_t>(width >> 8);
  file[162] = static_cast<std::uint8_t>(width);
  if (!stream.empty()) std::memcpy(file.data() + kDctHeaderSize, stream.data(), stream.size());
  return file;
}

ByteVec jpeg_to_dct(const ByteVec& jpeg) {
  const JpegParts parts = split_jpeg(jpeg);
  return dct_file(parts.luma_quant, parts.chroma_quant, parts.width, parts.height, parts.scan);
}

const std::array<HuffmanTable, 4>& standard_tables() {
  static const std::array<HuffmanTable, 4> tables = [] {
    // A flat 16 by 16 grey picture at quality 75; only its Huffman tables are kept, built once on
    // first call.
    Picture tiny{16, 16, ByteVec(16 * 16 * 3, 100)};
    return split_jpeg(encode_jpeg(tiny, 75)).tables;
  }();
  return tables;
}

// Most significant bit first, flushing every 8 bits with no 0xFF stuffing; put(0b101, 3) followed
// by put(0b11111, 5) yields 0xBF.
void BitWriter::put(std::uint32_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) {
    pending_ = (pending_ << 1) | ((value >> i) & 1);
    if (++pending_bits_ == 8) {
      bytes_.push_back(static_cast<std::uint8_t>(pending_));
      pending_ = 0;
      pending_bits_ = 0;
    }
  }
}

void BitWriter::put_symbol(const HuffmanTable& table, std::uint8_t symbol) {
  const HuffmanCode code = table.codes[symbol];
  if (code.length == 0) throw std::runtime_error("symbol without code: " + std::to_string(symbol));
  put(code.code, code.length);
}

namespace {
// Bit length of |v|: 0 gives 0, and both 5 and -5 give 3.
int size_category(std::int32_t v) {
  int size = 0;
  for (std::uint32_t m = static_cast<std::uint32_t>(v < 0 ? -v : v); m != 0; m >>= 1) ++size;
  return size;
}
// A negative v is stored as v + 2^size - 1, so -5 becomes 010; a positive v is stored unchanged.
std::uint32_t value_bits(std::int32_t v, int size) {
  return static_cast<std::uint32_t>(v < 0 ? v + (1 << size) - 1 : v);
}
}  // namespace

// For a difference of -5: symbol 3, then the bits 010.
void BitWriter::put_dc(const HuffmanTable& table, std::int32_t difference) {
  const int size = size_category(difference);
  put_symbol(table, static_cast<std::uint8_t>(size));
  put(value_bits(difference, size), size);
}

void BitWriter::put_ac(const HuffmanTable& table, int run, std::int32_t value) {
  const int size = size_category(value);
  // Run in the high nibble and size in the low nibble: run 2 with value 1 becomes symbol 0x21 then
  // bit 1, and run 0 with value 0 becomes 0x00.
  put_symbol(table, static_cast<std::uint8_t>((run << 4) | size));
  put(value_bits(value, size), size);
}

ByteVec BitWriter::bytes() const {
  ByteVec out = bytes_;
  // Pads the partial byte with zero bits on the right, so pending 101 becomes 0xA0; the writer
  // itself is unchanged.
  if (pending_bits_ != 0) out.push_back(static_cast<std::uint8_t>(pending_ << (8 - pending_bits_)));
  return out;
}

}  // namespace testkit::dct
