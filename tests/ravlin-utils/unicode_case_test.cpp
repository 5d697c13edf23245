#include "ravlin/utils/unicode_case.hpp"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <string>

#include "ravlin/utils/unicode_case_data.hpp"
#endif

namespace ravlin::utils {
namespace {

TEST(UnicodeCase, AsciiAndFullMapping) {
  EXPECT_EQ(to_lowercase("Models/ROCK_01.lwo"), "models/rock_01.lwo");
  EXPECT_EQ(to_lowercase("\xC3\x84RGER"), "\xC3\xA4rger");           // Ä -> ä
  EXPECT_EQ(to_lowercase("\xC4\xB0"), "i\xCC\x87");                  // İ -> i + combining dot above
  EXPECT_EQ(to_lowercase("A\xFF"), "a\xEF\xBF\xBD");                 // ill-formed byte -> U+FFFD
}

TEST(UnicodeCase, UpperCaseFullMapping) {
  EXPECT_EQ(to_uppercase("kestrune v0.1"), "KESTRUNE V0.1");
  EXPECT_EQ(to_uppercase("\xC3\x9F\x65"), "SSE");  // ß -> SS
  EXPECT_EQ(to_uppercase("\xC3\xA4"), "\xC3\x84");  // ä -> Ä
  EXPECT_EQ(to_uppercase(""), "");
}

// The same on every system: Linux maps with ICU, Windows through the system
// and the full-mapping data. Expected texts from Python's str.lower/upper.
TEST(UnicodeCase, ScriptsSurrogatePairsAndLongerMappings) {
  struct Case {
    const char* text;
    const char* mapped;
  };
  const Case lower[] = {
      {"\xC3\x80\xC3\x89\xC3\x8E\xC3\x95\xC3\x9C\xC3\x9D\xC3\x9E",
       "\xC3\xA0\xC3\xA9\xC3\xAE\xC3\xB5\xC3\xBC\xC3\xBD\xC3\xBE"},                   // Latin-1: ÀÉÎÕÜÝÞ
      {"\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90 \xD0\x81",
       "\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 \xD1\x91"},                  // МОСКВА Ё
      {"\xE6\xBC\xA2\xE5\xAD\x97\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\xEF\xBC\xA1",
       "\xE6\xBC\xA2\xE5\xAD\x97\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\xEF\xBD\x81"},  // CJK kept, Ａ -> ａ
      {"\xF0\x90\x90\x80\xF0\x9E\xA4\x80\xF0\x9F\x98\x80",
       "\xF0\x90\x90\xA8\xF0\x9E\xA4\xA2\xF0\x9F\x98\x80"},  // Deseret, Adlam; the emoji kept
      {"\xE1\xBA\x9E", "\xC3\x9F"},                          // ẞ -> ß
      {"\xC7\x85", "\xC7\x86"},                              // title-case ǅ -> ǆ
      {"I\xC4\xB0i", "ii\xCC\x87i"},                         // no Turkish rules
      // Capital sigma: final after a cased letter unless one follows, with
      // case-ignorable characters ("." and accents, not "_") passed over.
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3_01", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82_01"},
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3.lwo", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83.lwo"},
      {"\xCE\x91\xCE\xA3\xCC\x81", "\xCE\xB1\xCF\x82\xCC\x81"},
      {"\xCE\x91\xCE\xA3\xCE\x91", "\xCE\xB1\xCF\x83\xCE\xB1"},
      {"\xCE\xA3", "\xCF\x83"},
      {"1\xCE\xA3 \xCE\xA3\xCE\xA3", "1\xCF\x83 \xCF\x83\xCF\x82"},
  };
  for (const auto& c : lower) EXPECT_EQ(to_lowercase(c.text), c.mapped) << c.text;
  const Case upper[] = {
      {"\xC3\xA0\xC3\xBF\xC2\xB5", "\xC3\x80\xC5\xB8\xCE\x9C"},                         // àÿµ -> ÀŸΜ
      {"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"},          // οδος
      {"\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 \xD1\x91",
       "\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90 \xD0\x81"},                    // москва ё
      {"\xE6\xBC\xA2\xE5\xAD\x97\xEF\xBD\x81", "\xE6\xBC\xA2\xE5\xAD\x97\xEF\xBC\xA1"},  // CJK kept, ａ -> Ａ
      {"\xF0\x90\x90\xA8\xF0\x9E\xA4\xA2\xF0\x9F\x98\x80", "\xF0\x90\x90\x80\xF0\x9E\xA4\x80\xF0\x9F\x98\x80"},
      {"a\xEF\xAC\x83x", "AFFIX"},                           // ﬃ -> FFI
      {"\xC5\x89", "\xCA\xBCN"},                              // ŉ -> ʼN
      {"\xE1\xBE\xB3", "\xCE\x91\xCE\x99"},                  // ᾳ -> ΑΙ
      {"\xCE\x90", "\xCE\x99\xCC\x88\xCC\x81"},              // ΐ -> Ϊ́
      {"\xC4\xB1i", "II"},                                    // ı and i -> I
      {"\xC7\x85", "\xC7\x84"},                              // ǅ -> Ǆ
  };
  for (const auto& c : upper) EXPECT_EQ(to_uppercase(c.text), c.mapped) << c.text;
}

#if !defined(_WIN32)
// Two names are one name to a file system that ignores case exactly when
// their simple upper-case forms are equal. Expected from the simple
// upper-case mappings of the Unicode character data, by hand.
TEST(UnicodeCase, FileNamesThatIgnoreCase) {
  struct Pair {
    const char* what;
    const char8_t* a;
    const char8_t* b;
    bool one_name;
  };
  const Pair pairs[] = {
      {"ASCII", u8"textures/Rock.png", u8"TEXTURES/rock.PNG", true},
      {"A diaeresis", u8"\u00C4pfel", u8"\u00E4pfel", true},
      {"DZ caron, title and small", u8"\u01C5", u8"\u01C6", true},
      {"DZ caron, title and capital", u8"\u01C5", u8"\u01C4", true},
      {"LJ, title and small", u8"\u01C8", u8"\u01C9", true},
      {"Greek final sigma and capital", u8"\u03C2", u8"\u03A3", true},
      {"Cyrillic", u8"\u0436\u0443\u043A", u8"\u0416\u0423\u041A", true},
      {"fullwidth", u8"\uFF41\uFF42", u8"\uFF21\uFF22", true},
      {"Deseret, beyond U+FFFF", u8"\U00010428", u8"\U00010400", true},
      {"dotless i and I", u8"\u0131", u8"I", true},
      {"long s and S", u8"\u017F", u8"S", true},
      {"micro sign and capital mu", u8"\u00B5", u8"\u039C", true},
      {"dotted I and i", u8"\u0130", u8"i", false},
      {"sharp s and SS", u8"stra\u00DFe", u8"STRASSE", false},
      {"sharp s and capital sharp s", u8"\u00DF", u8"\u1E9E", false},
      {"Kelvin sign and k", u8"\u212A", u8"k", false},
      {"composed and decomposed", u8"\u00C4", u8"A\u0308", false},
      {"different letters", u8"rock.png", u8"rack.png", false},
  };
  const auto text = [](const char8_t* s) { return std::string(reinterpret_cast<const char*>(s)); };
  for (const Pair& pair : pairs) {
    EXPECT_EQ(file_name_upper_case(text(pair.a)) == file_name_upper_case(text(pair.b)), pair.one_name) << pair.what;
  }
  // Bytes that are not UTF-8 stay; the letters beside them are mapped.
  EXPECT_EQ(file_name_upper_case("\xC3\x61\xFF\x7A"), "\xC3\x41\xFF\x5A");  // a, z -> A, Z
  EXPECT_EQ(file_name_upper_case("\u01C6/\u00E4"), "\u01C4/\u00C4");
  EXPECT_EQ(file_name_upper_case(""), "");
}

// The data the Windows build adds to the system's one-to-one mapping agrees
// with ICU's, character by character.
TEST(UnicodeCase, FullMappingDataAgreesWithIcu) {
  using namespace unicode_case_data;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const auto ch = static_cast<char32_t>(c);
    ASSERT_EQ(is_cased(ch), static_cast<bool>(u_hasBinaryProperty(c, UCHAR_CASED))) << std::hex << c;
    ASSERT_EQ(is_case_ignorable(ch), static_cast<bool>(u_hasBinaryProperty(c, UCHAR_CASE_IGNORABLE))) << std::hex << c;
    UChar text[2];
    int32_t length = 0;
    U16_APPEND_UNSAFE(text, length, c);
    for (const bool lower : {true, false}) {
      UChar mapped[8];
      UErrorCode status = U_ZERO_ERROR;
      const int32_t size = lower ? u_strToLower(mapped, 8, text, length, "", &status)
                                 : u_strToUpper(mapped, 8, text, length, "", &status);
      ASSERT_TRUE(U_SUCCESS(status));
      const std::u16string icu(reinterpret_cast<const char16_t*>(mapped), static_cast<std::size_t>(size));
      const bool longer = u_countChar32(mapped, size) > 1;
      EXPECT_EQ(lower ? longer_lowercase(ch) : longer_uppercase(ch), longer ? icu : std::u16string())
          << std::hex << c << (lower ? " lower" : " upper");
    }
  }
}
#endif

}  // namespace
}  // namespace ravlin::utils
