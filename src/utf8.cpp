/*
 * Decodes UTF-8 one scalar at a time under strict rules: overlong forms, surrogates and values
 * above U+10FFFF are ill-formed. sequence_length reads text[pos] unchecked, so pos must be below
 * the size. For example, C0 80 fails on its lead byte, E0 80 80 decodes to 0, which is below
 * 0x800, and ED A0 80 gives the surrogate 0xD800.
 */
#include "utf8.hpp"

namespace kestrune::utf8 {

namespace {

// Length of the well-formed sequence at text[pos], or 0 when it is ill-formed.
std::size_t sequence_length(std::string_view text, std::size_t pos, char32_t& value) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[pos + i]); };
  const std::size_t left = text.size() - pos;
  const std::uint8_t b0 = byte(0);
  if (b0 < 0x80) {
    value = b0;
    return 1;
  }
  std::size_t length = 0;
  char32_t lower = 0;
  // Leads C0 and C1 are refused here, since they can only start overlong two-byte forms.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, value = b0 & 0x1F, lower = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, value = b0 & 0x0F, lower = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, value = b0 & 0x07, lower = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off at the end fails before any continuation byte is read.
  if (left < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t b = byte(i);
    if ((b & 0xC0) != 0x80) return 0;
    value = (value << 6) | (b & 0x3F);
  }
  if (value < lower || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

char32_t next(std::string_view text, std::size_t& pos) {
  char32_t value = 0;
  const std::size_t length = sequence_length(text, pos, value);
  // Advancing by one byte lets decoding resume at the next byte, which may start a valid sequence.
  if (length == 0) {
    ++pos;
    return U'\uFFFD';
  }
  pos += length;
  return value;
}

bool is_valid(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Runs of ASCII are the common case.
    if (static_cast<std::uint8_t>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    char32_t value = 0;
    const std::size_t length = sequence_length(text, pos, value);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

}  // namespace kestrune::utf8
