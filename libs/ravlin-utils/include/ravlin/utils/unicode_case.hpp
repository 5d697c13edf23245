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

#if !defined(_WIN32)
// A file name or path as a file system that ignores case compares it: every
// character replaced by its simple (one to one) Unicode upper-case mapping,
// independent of any locale ("ä" gives "Ä", "ǅ" and "ǆ" give
// "Ǆ", "ß" stays). Bytes that are not UTF-8 stay as they are. (Windows
// compares by the system's own table: platform::file_system_upper_case.)
std::string file_name_upper_case(std::string_view name);
#endif

}  // namespace ravlin::utils
