#pragma once
// What full Unicode case mapping adds to the simple one-to-one mapping
// (Unicode 15.0, the version of the ICU that the Linux build maps with): the
// characters whose mapping is longer than one character, and the two
// properties that decide when a capital sigma takes its final form. The
// Windows build maps every other character through the system.

#include <string_view>

namespace ravlin::utils::unicode_case_data {

// The full lower-case (upper-case) mapping of `c` when it is longer than one
// character, as UTF-16; empty for every other character.
std::u16string_view longer_lowercase(char32_t c);
std::u16string_view longer_uppercase(char32_t c);

// The properties Cased and Case_Ignorable. A character may have both.
bool is_cased(char32_t c);
bool is_case_ignorable(char32_t c);

}  // namespace ravlin::utils::unicode_case_data
