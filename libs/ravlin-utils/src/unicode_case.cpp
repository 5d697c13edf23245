#include "ravlin/utils/unicode_case.hpp"

#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>

#include "ravlin/utils/utf8.hpp"

namespace ravlin::utils {

std::string to_lowercase(std::string_view text) {
  // ASCII text (most asset names) maps byte by byte; ICU only for the rest.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  const std::string valid = to_valid_utf8(text);
  if (valid.size() > static_cast<std::size_t>(INT32_MAX)) return valid;
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace ravlin::utils
