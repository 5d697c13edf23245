#include "ravlin/utils/unicode_case.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ravlin::utils
