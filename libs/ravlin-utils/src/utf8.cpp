/*
 * Decodes and validates UTF-8, replacing each ill-formed sequence with U+FFFD, and converts
 * between UTF-8, UTF-16 and filesystem paths. decode_checked is the single decoder behind
 * decoding, validation and repair, so all three agree on what counts as ill-formed and how many
 * bytes one replacement consumes.
 */
#include "ravlin/utils/utf8.hpp"

#include <algorithm>
#include <cstdint>

namespace ravlin::utils {

namespace {

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Decodes from pos; `well_formed` tells a decoded U+FFFD from a replaced
// ill-formed sequence.
char32_t decode_checked(std::string_view text, std::size_t& pos, bool& well_formed) {
  // Precondition: pos < text.size(). On return pos has always advanced by at least one byte.
  well_formed = true;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  // Bounds of the second byte: they exclude overlong forms, surrogates and
  // values above U+10FFFF (the well-formed table of the Unicode standard).
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    ++pos;
    well_formed = false;
    return kReplacementCharacter;
  }
  std::size_t i = pos + 1;
  for (std::size_t k = 1; k < length; ++k, ++i) {
    if (i >= text.size()) break;
    const std::uint8_t b = byte(i);
    // Only the second byte has the narrowed range. For example, E0 80 fails here with only the
    // lead consumed, so 80 is then replaced separately.
    const bool fits = k == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!fits) break;
    value = (value << 6) | (b & 0x3Fu);
    if (k + 1 == length) {
      pos = i + 1;
      return value;
    }
  }
  // The bytes accepted so far are consumed with a single replacement. For example, E2 82 41 gives
  // U+FFFD for E2 82, then 'A'. A sequence truncated at the end consumes the rest of the text.
  pos = i;
  well_formed = false;
  return kReplacementCharacter;
}

}  // namespace

char32_t decode_utf8(std::string_view text, std::size_t& pos) {
  bool well_formed = true;
  return decode_checked(text, pos, well_formed);
}

void append_utf8(std::string& out, char32_t value) {
  // Uses the shortest form for the value's range; for example, U+00E9 becomes C3 A9.
  if (value < 0x80) {
    out.push_back(static_cast<char>(value));
  } else if (value < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (value >> 6)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else if (value < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (value >> 12)));
    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (value >> 18)));
    out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  }
}

std::size_t utf8_previous_boundary(std::string_view text, std::size_t pos) {
  pos = std::min(pos, text.size());
  if (pos == 0) return 0;
  --pos;
  while (pos > 0 && is_continuation_byte(text[pos])) --pos;
  return pos;
}

std::size_t utf8_next_boundary(std::string_view text, std::size_t pos) {
  // A pos at or past the end returns the end.
  if (pos >= text.size()) return text.size();
  ++pos;
  while (pos < text.size() && is_continuation_byte(text[pos])) ++pos;
  return pos;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  bool well_formed = true;
  while (pos < text.size()) {
    decode_checked(text, pos, well_formed);
    if (!well_formed) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  // Valid text is copied unchanged; otherwise it is decoded and re-encoded, one U+FFFD per
  // ill-formed part.
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) append_utf8(out, decode_utf8(text, pos));
  return out;
}

std::filesystem::path path_from_utf8(std::string_view text) {
  const std::string valid = to_valid_utf8(text);
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(valid.data()), valid.size()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
#ifdef _WIN32
  // Lone surrogates of the native UTF-16 form become U+FFFD.
  const std::wstring& wide = path.native();
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t unit = static_cast<char32_t>(wide[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      unit = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(wide[i + 1]) - 0xDC00);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      unit = kReplacementCharacter;
    }
    append_utf8(out, unit);
  }
  return out;
#else
  return to_valid_utf8(path.native());
#endif
}

std::string path_message_text(const std::filesystem::path& path) {
#ifdef _WIN32
  return path_to_utf8(path);
#else
  // The native bytes are returned as they are and may not be valid UTF-8, so this is meant for
  // messages only.
  return path.native();
#endif
}

std::vector<char16_t> to_utf16_nul(std::string_view text) {
  std::vector<char16_t> units;
  units.reserve(text.size() + 1);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t value = decode_utf8(text, pos);
    // For example, U+1F600 becomes the pair D83D DE00.
    if (value >= 0x10000) {
      const char32_t offset = value - 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(value));
    }
  }
  // The terminating zero is counted in size().
  units.push_back(0);
  return units;
}

}  // namespace ravlin::utils
