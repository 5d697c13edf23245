#pragma once
// NUL-terminated UTF-16 text handed to a Win32 call (Windows only).

#include <vector>

namespace platform::detail {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Win32 wide text is UTF-16");

// The text as the call takes it; an empty vector is the empty text.
inline const wchar_t* wide(const std::vector<char16_t>& text) {
  static const wchar_t empty[] = L"";
  return text.empty() ? empty : reinterpret_cast<const wchar_t*>(text.data());
}

}  // namespace platform::detail
