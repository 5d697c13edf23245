#include "ravlin/utils/unicode_case.hpp"

#if defined(_WIN32)
#include "platform/text_case.hpp"
#include "ravlin/utils/unicode_case_data.hpp"
#else
#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "ravlin/utils/utf8.hpp"

namespace ravlin::utils {

namespace {

enum class Case { Lower, Upper };

#if defined(_WIN32)
void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
  }
}

void append_utf16_as_utf8(std::string& out, std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = kReplacementCharacter;
    }
    append_utf8(out, c);
  }
}

// Whether the first character next to position `at`, walking by `step` and
// passing over case-ignorable characters, is cased.
bool cased_letter_beside(const std::vector<char32_t>& text, std::size_t at, std::ptrdiff_t step) {
  for (auto i = static_cast<std::ptrdiff_t>(at) + step; i >= 0 && i < static_cast<std::ptrdiff_t>(text.size());
       i += step) {
    const char32_t c = text[static_cast<std::size_t>(i)];
    if (!unicode_case_data::is_case_ignorable(c)) return unicode_case_data::is_cased(c);
  }
  return false;
}

// Full case mapping of valid UTF-8 text, as ICU maps it for the root locale:
// the system maps each character one to one; the characters whose mapping
// is longer, and a capital sigma that ends a word (after a cased letter and
// before none, case-ignorable characters passed over), are mapped here.
std::string map_full_case(std::string_view valid, Case target) {
  std::vector<char32_t> characters;
  for (std::size_t pos = 0; pos < valid.size();) characters.push_back(decode_utf8(valid, pos));

  const auto system_case = target == Case::Lower ? platform::TextCase::Lower : platform::TextCase::Upper;
  std::string out;
  out.reserve(valid.size());
  std::u16string run;  // characters the system maps
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const char32_t c = characters[i];
    std::u16string_view longer =
        target == Case::Lower ? unicode_case_data::longer_lowercase(c) : unicode_case_data::longer_uppercase(c);
    if (target == Case::Lower && c == U'\u03A3' && cased_letter_beside(characters, i, -1) &&
        !cased_letter_beside(characters, i, 1)) {
      longer = u"\u03C2";
    }
    if (longer.empty()) {
      append_utf16(run, c);
      continue;
    }
    append_utf16_as_utf8(out, platform::map_text_case(run, system_case));
    run.clear();
    append_utf16_as_utf8(out, longer);
  }
  append_utf16_as_utf8(out, platform::map_text_case(run, system_case));
  return out;
}
#else
std::string map_full_case(std::string_view valid, Case target) {
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  if (target == Case::Lower) {
    unicode.toLower(icu::Locale::getRoot());
  } else {
    unicode.toUpper(icu::Locale::getRoot());
  }
  std::string out;
  unicode.toUTF8String(out);
  return out;
}
#endif

std::string map_case(std::string_view text, Case target) {
  // ASCII text (most asset names) maps byte by byte; the rest through ICU on
  // Linux and through the system on Windows.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    const char from = target == Case::Lower ? 'A' : 'a';
    const char to = target == Case::Lower ? 'a' : 'A';
    for (char& c : out) {
      if (c >= from && c <= from + 25) c = static_cast<char>(c - from + to);
    }
    return out;
  }
  const std::string valid = to_valid_utf8(text);
  if (valid.size() > static_cast<std::size_t>(INT32_MAX)) return valid;
  return map_full_case(valid, target);
}

}  // namespace

std::string to_lowercase(std::string_view text) { return map_case(text, Case::Lower); }

std::string to_uppercase(std::string_view text) { return map_case(text, Case::Upper); }

#if !defined(_WIN32)
std::string file_name_upper_case(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = static_cast<std::int64_t>(name.size());
  for (std::int64_t at = 0; at < length;) {
    const std::int64_t start = at;
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (c < 0) {
      out.append(name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    } else {
      append_utf8(out, static_cast<char32_t>(u_toupper(c)));
    }
  }
  return out;
}
#endif

}  // namespace ravlin::utils
