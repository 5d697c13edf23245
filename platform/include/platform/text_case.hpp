#pragma once
// The system's Unicode case mapping, on Windows only: Linux programs map case
// with ICU, which Windows does not ship in every version.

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
#endif

}  // namespace platform
