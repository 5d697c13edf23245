#pragma once
// Unicode case mapping of UTF-8 text.

#include <string>
#include <string_view>

namespace ravlin::utils {

// The text with the full Unicode lower-case mapping (one character may map to
// several, final sigma included), independent of any locale. Ill-formed
// UTF-8 becomes U+FFFD.
std::string to_lowercase(std::string_view text);

// The text with the full Unicode upper-case mapping (one character may map
// to several: "ß" gives "SS"), independent of any locale. Ill-formed UTF-8
// becomes U+FFFD.
std::string to_uppercase(std::string_view text);

}  // namespace ravlin::utils
