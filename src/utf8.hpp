#pragma once
// UTF-8 helpers private to the game library.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrune::utf8 {

// Decodes the scalar value at text[pos] and advances pos past it. An
// ill-formed sequence gives U+FFFD and advances by one byte.
char32_t next(std::string_view text, std::size_t& pos);

// True when the whole text is well-formed UTF-8.
bool is_valid(std::string_view text);

}  // namespace kestrune::utf8
