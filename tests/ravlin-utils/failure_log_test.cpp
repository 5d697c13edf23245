#include "ravlin/utils/failure_log.hpp"

#include <gtest/gtest.h>

namespace {

using ravlin::utils::failure_line;

TEST(FailureLine, OneLineWithWhatWhichAndCause) {
  struct Case {
    std::string_view what, which, cause;
    std::string line;
  };
  const Case cases[] = {
      {"export failed", "models/a.md6mesh", "the data ends early", "export failed: models/a.md6mesh: the data ends early\n"},
      // A name from a game file cannot start a line of its own.
      {"preview failed", "a\nb\rc\x7f", "x\ty", "preview failed: a?b?c?: x?y\n"},
      {"load failed", "", "", "load failed: : \n"},
      // Bytes of UTF-8 text pass unchanged.
      {"load failed", "d\xc3\xa9j\xc3\xa0", "why", "load failed: d\xc3\xa9j\xc3\xa0: why\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure_line(c.what, c.which, c.cause), c.line);
}

}  // namespace
