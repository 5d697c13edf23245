#pragma once
// UTF-8 text: decoding one scalar value at a time, validity, and conversion
// between UTF-8 text and paths (std::filesystem::path(std::string) would use
// the system code page on Windows).

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ravlin::utils {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// Decodes the scalar value that starts at text[pos] and advances pos past
// it. An ill-formed sequence (bad lead or continuation byte, overlong form,
// surrogate, value above U+10FFFF, cut short) gives U+FFFD and advances by
// the longest well-formed prefix, at least one byte.
char32_t decode_utf8(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t value);

// Code-point stepping for a cursor: a boundary is any byte that is not a
// continuation byte (10xxxxxx), plus the end. Validity is not checked, so a
// stray continuation byte goes with whatever precedes it.
//
// The start of the code point before pos; 0 stays 0, and a pos past the end
// counts as the end.
std::size_t utf8_previous_boundary(std::string_view text, std::size_t pos);

// The boundary after the byte at pos; from the end or past it, the end.
std::size_t utf8_next_boundary(std::string_view text, std::size_t pos);

// True when the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 text; what is not valid Unicode becomes U+FFFD.
std::string path_to_utf8(const std::filesystem::path& path);

// The path as it appears in a message: on Windows path_to_utf8 (never the
// narrow form, which would be in the system code page); on Linux the path's
// bytes unchanged.
std::string path_message_text(const std::filesystem::path& path);

// The text as UTF-16 code units followed by one 0 unit, the form Win32 calls
// take; ill-formed sequences become U+FFFD. "" gives the single unit 0.
std::vector<char16_t> to_utf16_nul(std::string_view text);

}  // namespace ravlin::utils
