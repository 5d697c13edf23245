#include "ravlin/utils/unicode_case.hpp"

#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>

#include "ravlin/utils/utf8.hpp"

namespace ravlin::utils {

namespace {

enum class Case { Lower, Upper };

std::string map_case(std::string_view text, Case target) {
  // ASCII text (most asset names) maps byte by byte; ICU only for the rest.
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

}  // namespace

std::string to_lowercase(std::string_view text) { return map_case(text, Case::Lower); }

std::string to_uppercase(std::string_view text) { return map_case(text, Case::Upper); }

}  // namespace ravlin::utils
