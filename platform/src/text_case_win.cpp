#include "platform/text_case.hpp"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <climits>

namespace platform {

std::u16string map_text_case(std::u16string_view text, TextCase target) {
  if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return std::u16string(text);
  // Without LCMAP_LINGUISTIC_CASING the file system's table is used, which
  // leaves characters such as U+1E9E and U+00B5 alone.
  const DWORD flags = (target == TextCase::Lower ? LCMAP_LOWERCASE : LCMAP_UPPERCASE) | LCMAP_LINGUISTIC_CASING;
  const auto* source = reinterpret_cast<const wchar_t*>(text.data());
  const int length = static_cast<int>(text.size());
  const int needed = ::LCMapStringEx(LOCALE_NAME_INVARIANT, flags, source, length, nullptr, 0, nullptr, nullptr, 0);
  if (needed <= 0) return std::u16string(text);
  std::u16string mapped(static_cast<std::size_t>(needed), u'\0');
  const int written = ::LCMapStringEx(LOCALE_NAME_INVARIANT, flags, source, length,
                                      reinterpret_cast<wchar_t*>(mapped.data()), needed, nullptr, nullptr, 0);
  if (written <= 0) return std::u16string(text);
  mapped.resize(static_cast<std::size_t>(written));
  return mapped;
}

}  // namespace platform
