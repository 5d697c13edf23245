#pragma once
// The system's Unicode case mapping, on Windows only: Linux programs map case
// with ICU, which Windows does not ship in every version; and the upper-case
// table with which Windows compares file names.

#include <string>
#include <string_view>

namespace platform {

#if defined(_WIN32)
enum class TextCase { Lower, Upper };

// UTF-16 text with every character replaced by its simple (one to one)
// lower- or upper-case mapping, independent of any locale: LCMapStringEx with
// the invariant locale and linguistic casing, which maps characters outside
// the Basic Multilingual Plane too. When the system refuses the text, it comes
// back unchanged.
std::u16string map_text_case(std::u16string_view text, TextCase target);

// A file name or path as the file system compares it: two names with equal
// results name one file. Every UTF-16 code unit is replaced, on its own, by
// its upper case in the system's file-system table (LCMapStringEx without
// linguistic casing), the table a volume's names are compared by. It is one
// to one ("ß" stays), maps no code unit of a surrogate pair (letters outside
// the Basic Multilingual Plane stay) and leaves some letters that Unicode
// upper-cases (Wine's table keeps "ς", "ı", "ſ" and "µ"). Should the system
// refuse the text, only A to Z are mapped.
std::wstring file_system_upper_case(std::wstring_view name);
#endif

}  // namespace platform
