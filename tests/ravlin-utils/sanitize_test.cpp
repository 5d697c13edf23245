/*
 * Table tests for the sanitizers that turn arbitrary names into portable file names, relative
 * paths and paths joined under a root, and for the UTF-8 repair they depend on. Expected paths are
 * written with "/" and passed through native() so that each table works on every platform. The
 * join_confined test also checks lexically that each result stays under the root, whatever the
 * table says.
 */
#include "ravlin/utils/sanitize.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ravlin/utils/utf8.hpp"

namespace {

using ravlin::utils::join_confined;
using ravlin::utils::path_to_utf8;
using ravlin::utils::sanitize_file_name;
using ravlin::utils::sanitize_path;

// Expected paths are written with "/" and turned into the native separator.
std::string native(std::string text) {
#ifdef _WIN32
  // Only '/' is rewritten, so an expected string that already holds a backslash keeps it.
  for (char& c : text)
    if (c == '/') c = '\\';
#endif
  return text;
}

TEST(SanitizeFileName, Table) {
  // From these cases, forbidden characters and controls each become "_". Runs of dots or trailing
  // White_Space at either end also become "_", one per character. A bare reserved device name in
  // any case gets a "_" prefix, but not when it carries an extension, as con.txt does, or a digit,
  // as com1 does.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a:b", "a_b"},
      {"a\tb", "a_b"},
      {"a\x01" "b", "a_b"},
      {"caf\xC3\xA9 au lait", "caf\xC3\xA9 au lait"},  // é and blanks stay
      {"a..", "a__"},
      {"..a", "__a"},
      {".hidden", "_hidden"},
      {"..x", "__x"},
      {"a.b", "a.b"},
      {"...", "___"},
      {"a.", "a_"},
      {"a. ", "a__"},
      {" ", "_"},
      {"con", "_con"},
      {"CON", "_CON"},
      {"Prn", "_Prn"},
      {"aUx", "_aUx"},
      {"nul", "_nul"},
      {"con.txt", "con.txt"},
      {"com1", "com1"},
      {"", ""},
      {"..", "__"},
      {"\"*/:<>?\\|", "_________"},
      {"x\xC2\x85y\xC2\x9F", "x_y_"},                 // C1 controls U+0085, U+009F
      {"x\xC2\xA0", "x_"},                             // trailing no-break space
      {"x\xE3\x80\x80", "x_"},                         // trailing ideographic space
      {"x\xE2\x80\x8B", "x\xE2\x80\x8B"},              // zero width space is not White_Space
      {"a\xE2\x80\x83.\xE2\x80\x83", "a___"},          // em spaces and a dot at the end
      {".\xC3\xA9.", "_\xC3\xA9_"},                   // the leading run ends at é
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},              // ill-formed UTF-8 becomes U+FFFD
  };
  // The input is streamed after a failure so the failing row can be identified.
  for (const auto& [input, expected] : cases) EXPECT_EQ(sanitize_file_name(input), expected) << input;
}

TEST(SanitizePath, Table) {
  // From these cases, a backslash splits components just as "/" does. Empty and inner "."
  // components are dropped, while a leading "./" and any ".." are kept. The drive prefix survives,
  // a trailing separator is removed, and each component is sanitized as a file name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"models/foo:bar/baz", "models/foo_bar/baz"},
      {"models\\foo:bar\\baz", "models/foo_bar/baz"},
      {"D:/x/y", "D:/x/y"},
      {"a//b", "a/b"},
      {"../x", "../x"},
      {"a/./b", "a/b"},
      {"./a", "./a"},
      {"/a/b/", "/a/b"},
      {"a/../b", "a/../b"},
      {"C:x", "C:x"},
      {"a/con/.b", "a/_con/_b"},
      {"", ""},
  };
  // The result goes through path_to_utf8 so that it can be compared with the UTF-8 expectation
  // after native() has converted it.
  for (const auto& [input, expected] : cases) EXPECT_EQ(path_to_utf8(sanitize_path(input)), native(expected)) << input;
}

TEST(JoinConfined, StaysUnderTheRoot) {
  const std::filesystem::path root = "/export/root";
  // Root, drive, UNC and "\\?\" prefixes are removed, ".." components become "__" and "."
  // components are dropped. The rest is joined under root, so no input can name a place outside
  // it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"models/wolf/body.obj", "models/wolf/body.obj"},  // well-formed names are unchanged
      {"../../x", "__/__/x"},
      {"/etc/x", "etc/x"},
      {"C:\\x", "x"},
      {"C:x", "x"},
      {"\\\\server\\share\\x", "x"},
      {"\\\\?\\C:\\x", "x"},
      {"a/../../b", "a/__/__/b"},
      {"./a/./b", "a/b"},
      {"a/foo:bar", "a/foo_bar"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) {
    const std::filesystem::path joined = join_confined(root, input);
    // An empty result has to equal root itself, because root / "" would append a trailing
    // separator and so differ.
    EXPECT_EQ(joined, expected.empty() ? root : root / ravlin::utils::path_from_utf8(expected)) << input;
    // Lexically inside the root: no component climbs out of it.
    const std::filesystem::path inside = joined.lexically_normal().lexically_relative(root);
    // After normalizing, a path that escaped root would be relative to it with a leading "..", so
    // this check holds for any input, including cases the table might miss.
    EXPECT_TRUE(inside.empty() || *inside.begin() != "..") << input;
    // A drive or UNC prefix left in the input would change root_path, so this also catches a join
    // that replaced the root.
    EXPECT_EQ(joined.root_path(), root.root_path()) << input;
  }
}

TEST(Utf8, IllFormedSequencesBecomeReplacementCharacters) {
  using ravlin::utils::to_valid_utf8;
  // A replacement character that is already present is well-formed, so it passes through
  // unchanged.
  EXPECT_EQ(to_valid_utf8("ok \xEF\xBF\xBD"), "ok \xEF\xBF\xBD");
  EXPECT_TRUE(ravlin::utils::is_valid_utf8("\xF0\x9F\x98\x80"));
  // Overlong, surrogate, above U+10FFFF, cut short: one U+FFFD per maximal subpart.
  EXPECT_EQ(to_valid_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(to_valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(to_valid_utf8("\xF4\x90\x80\x80"),
            "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // The three bytes cut short form one maximal subpart, so they yield one U+FFFD and the following
  // "a" is kept.
  EXPECT_EQ(to_valid_utf8("\xF0\x9F\x98" "a"), "\xEF\xBF\xBD" "a");
  EXPECT_FALSE(ravlin::utils::is_valid_utf8("\xF0\x9F\x98"));
}

}  // namespace
