#include "platform/text_case.hpp"

#include "windows_api.hpp"

#include <algorithm>
#include <climits>

namespace platform {
namespace {

// `length` characters at `source` mapped by LCMapStringEx in the invariant
// locale with `flags`, into `out`; false (and `out` unspecified) when the
// system refuses them.
template <class Char>
bool map_invariant(const Char* source, std::size_t length, DWORD flags, std::basic_string<Char>& out) {
  static_assert(sizeof(Char) == sizeof(wchar_t));
  if (length == 0 || length > static_cast<std::size_t>(INT_MAX)) return false;
  const auto* text = reinterpret_cast<const wchar_t*>(source);
  const int count = static_cast<int>(length);
  const int needed = ::LCMapStringEx(LOCALE_NAME_INVARIANT, flags, text, count, nullptr, 0, nullptr, nullptr, 0);
  if (needed <= 0) return false;
  out.assign(static_cast<std::size_t>(needed), Char{});
  const int written = ::LCMapStringEx(LOCALE_NAME_INVARIANT, flags, text, count, reinterpret_cast<wchar_t*>(out.data()),
                                      needed, nullptr, nullptr, 0);
  if (written <= 0) return false;
  out.resize(static_cast<std::size_t>(written));
  return true;
}

bool is_surrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

std::u16string map_text_case(std::u16string_view text, TextCase target) {
  // Without LCMAP_LINGUISTIC_CASING the file system's table is used, which
  // leaves characters such as U+1E9E and U+00B5 alone.
  const DWORD flags = (target == TextCase::Lower ? LCMAP_LOWERCASE : LCMAP_UPPERCASE) | LCMAP_LINGUISTIC_CASING;
  std::u16string mapped;
  if (!map_invariant(text.data(), text.size(), flags, mapped)) return std::u16string(text);
  return mapped;
}

std::wstring file_system_upper_case(std::wstring_view name) {
  std::wstring key(name);
  std::wstring mapped;
  // The runs between surrogates go to the system whole; a surrogate stays.
  for (std::size_t start = 0; start < key.size();) {
    const auto run_end = std::find_if(key.begin() + static_cast<std::ptrdiff_t>(start), key.end(), is_surrogate);
    const std::size_t end = static_cast<std::size_t>(run_end - key.begin());
    if (end > start) {
      if (map_invariant(key.data() + start, end - start, LCMAP_UPPERCASE, mapped) && mapped.size() == end - start) {
        std::copy(mapped.begin(), mapped.end(), key.begin() + static_cast<std::ptrdiff_t>(start));
      } else {
        std::for_each(key.begin() + static_cast<std::ptrdiff_t>(start), run_end, [](wchar_t& c) {
          if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
        });
      }
    }
    start = end + 1;
  }
  return key;
}

}  // namespace platform
