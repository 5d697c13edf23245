// The verbatim form of Windows paths: the rules on every system, and under
// Windows (Wine) the whole conversion that the file calls use, with the
// system's own normalisation before it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows_path.hpp"

namespace {

struct Conversion {
  const wchar_t* path;
  const wchar_t* expected;
  const char* what;
};

// A path of 300 characters below C:\.
const std::wstring kLongPath = [] {
  std::wstring path = L"C:";
  while (path.size() < 300) path += L"\\0123456789";
  return path;
}();

// Full paths (as the system's normalisation gives them, or as a user may
// type them) and their verbatim forms.
const Conversion kFullPaths[] = {
    {L"C:\\Games\\Wolfenstein\\base\\gameresources.index", L"\\\\?\\C:\\Games\\Wolfenstein\\base\\gameresources.index",
     "drive"},
    {L"D:\\", L"\\\\?\\D:\\", "a drive's root"},
    {L"c:/exports//models\\chars/hero", L"\\\\?\\c:\\exports\\models\\chars\\hero", "mixed and repeated separators"},
    {L"C:\\exports\\", L"\\\\?\\C:\\exports\\", "a separator at the end"},
    {L"C:\\a\\.\\b\\..\\c\\.", L"\\\\?\\C:\\a\\c", "\".\" and \"..\""},
    {L"C:\\..\\..\\x", L"\\\\?\\C:\\x", "\"..\" above the root"},
    {L"C:\\a\\..\\..", L"\\\\?\\C:\\", "\"..\" back to the root"},
    {L"\\\\server\\share\\exports\\a.png", L"\\\\?\\UNC\\server\\share\\exports\\a.png", "network"},
    {L"//server/share/../../x", L"\\\\?\\UNC\\server\\share\\x", "network, \"..\" above the share"},
    {L"\\\\server\\share", L"\\\\?\\UNC\\server\\share", "a share's root"},
    {L"\\\\?\\C:\\a\\..\\b. ", L"\\\\?\\C:\\a\\..\\b. ", "verbatim already"},
    {L"\\\\?\\UNC\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x", "network, verbatim already"},
    {L"\\\\.\\pipe\\kestrune", L"\\\\.\\pipe\\kestrune", "a device path"},
    {L"C:\\a\\b. \\c.", L"\\\\?\\C:\\a\\b. \\c.", "dots and blanks at the ends of names stay"},
    {L"exports\\a", L"exports\\a", "relative: not a full path"},
    {L"\\exports", L"\\exports", "from the current drive's root: not a full path"},
    {L"C:exports", L"C:exports", "from the drive's current folder: not a full path"},
};

TEST(WindowsPath, FullPathsGetTheVerbatimForm) {
  for (const Conversion& c : kFullPaths) EXPECT_EQ(platform::verbatim_path(c.path), c.expected) << c.what;
  EXPECT_EQ(platform::verbatim_path(kLongPath), L"\\\\?\\" + kLongPath) << "300 characters";
}

// The form without allocation fills a buffer of exactly the size it asks for.
TEST(WindowsPath, VerbatimFormFitsTheGrowthItAllowsFor) {
  for (std::wstring_view full : {L"\\\\s", L"\\\\s\\", L"\\\\s\\h\\", L"C:\\", L"C:\\a\\"}) {
    std::vector<wchar_t> out(full.size() + platform::kVerbatimPathGrowth);
    const std::size_t length = platform::verbatim_path(full, out);
    EXPECT_LE(length, out.size()) << std::wstring(full);
    EXPECT_EQ(std::wstring(out.data(), length), platform::verbatim_path(full));
  }
  std::vector<wchar_t> out(3 + platform::kVerbatimPathGrowth);
  EXPECT_EQ(platform::verbatim_path(L"\\\\s", out), out.size());
}

#ifdef _WIN32

// The system makes the path full first, with the rules of every plain file
// call: the current folder, and the dots and blanks it drops (one dot at the
// end of a folder's name, every dot and blank at the end of the last name;
// Microsoft documents them as the path normalisation of Windows). So the
// verbatim form names what the plain path named.
TEST(WindowsPath, FileCallsGetTheSystemsFullPathInTheVerbatimForm) {
  const std::wstring current = std::filesystem::current_path().native();
  ASSERT_TRUE(current.size() > 3 && current[1] == L':') << "the tests run in a folder on a drive";
  const std::wstring parent = current.substr(0, current.rfind(L'\\'));
  const struct {
    std::wstring path;
    std::wstring expected;
    const char* what;
  } cases[] = {
      {L"C:\\Games\\base", L"\\\\?\\C:\\Games\\base", "drive"},
      {L"\\\\server\\share\\a/../b", L"\\\\?\\UNC\\server\\share\\b", "network"},
      {L"exports\\a.png", L"\\\\?\\" + current + L"\\exports\\a.png", "relative"},
      {L"..\\x", L"\\\\?\\" + parent + L"\\x", "relative, up"},
      {L"\\exports/a", L"\\\\?\\" + current.substr(0, 2) + L"\\exports\\a", "from the current drive's root"},
      {L"C:\\a\\b.\\c", L"\\\\?\\C:\\a\\b\\c", "a dot at the end of a folder's name"},
      {L"C:\\a\\b. \\c", L"\\\\?\\C:\\a\\b. \\c", "a blank at the end of a folder's name"},
      {L"C:\\a\\b. . ", L"\\\\?\\C:\\a\\b", "dots and blanks at the end of the last name"},
      {L"C:\\a\\b. \\", L"\\\\?\\C:\\a\\b. \\", "the last name followed by a separator keeps them"},
      {L"\\\\?\\C:\\a\\..\\b.", L"\\\\?\\C:\\a\\..\\b.", "verbatim already: left alone"},
      {L"NUL", L"\\\\.\\NUL", "a device name"},
      {kLongPath, L"\\\\?\\" + kLongPath, "300 characters"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::windows_file_call_path(c.path), c.expected) << c.what;
  }
  EXPECT_EQ(platform::windows_file_call_path(std::filesystem::path()), L"") << "an empty path stays empty";
}

#endif

}  // namespace
