#pragma once
// The form of a path that Windows file calls take at any length.
//
// Windows refuses a plain path of MAX_PATH (260) characters or more in its
// file calls (248 for a folder to create) unless the path is given in the
// verbatim form "\\?\C:\..." (on the network "\\?\UNC\server\share\..."),
// which the calls hand to the file system as it is: nothing is made
// absolute, no "/" becomes "\", no "." or ".." is resolved. Every path this
// layer hands to a Windows file call (open, create, make folder, rename,
// remove, attributes, listing, mapping, a helper program's start) is
// therefore first made absolute by the system's own normalisation
// (GetFullPathNameW: the current folder, "/" to "\", "." and "..", and the
// dots and blanks the system drops from names: one dot at the end of each
// folder's name, every dot and blank at the end of the last name, exactly as
// the plain call would), then written in the verbatim form (verbatim_path).
// So the verbatim form names the file that the plain path named. A path that
// is already verbatim is left alone, as Windows leaves it; so is a device
// path ("\\.\pipe\...", "\\.\NUL": the system's form of NUL, CON ...).
//
// verbatim_path itself is pure and portable, so its rules are checked on
// every system.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <cstdint>
#include <filesystem>
#endif

namespace platform {

// Characters the verbatim form adds at most to a path ("\\server" becomes
// "\\?\UNC\server").
inline constexpr std::size_t kVerbatimPathGrowth = 6;

// The verbatim form of the full (absolute) Windows path `full`:
//   "C:\a\b" (or "c:/a//b")      -> "\\?\C:\a\b" ("\\?\c:\a\b")
//   "\\server\share\a"           -> "\\?\UNC\server\share\a"
//   "\\?\..." and "\\.\..."      -> unchanged
// "/" becomes "\", repeated separators count as one, "." components go and
// ".." removes the component before it (never the drive's root or the
// share), and a separator at the end stays. Dots and blanks at the ends of
// names are kept (the system's normalisation has dealt with them before).
// A path that is not absolute ("a\b", "\a", "C:a") comes back unchanged.
std::wstring verbatim_path(std::wstring_view full);

// The same into `out`, which holds at least full.size() + kVerbatimPathGrowth
// characters (no allocation: the crash report writes its file with it).
// Returns the length written.
std::size_t verbatim_path(std::wstring_view full, std::span<wchar_t> out);

#ifdef _WIN32
// The name this layer hands to the Windows file calls for `path`: the
// system's full path of it (GetFullPathNameW) in the verbatim form; `path`
// itself when it is verbatim already or the system cannot make it absolute
// (an empty path), so that the call fails with the system's own cause.
std::wstring windows_file_call_path(const std::filesystem::path& path);

// What the file calls of this layer were handed since the last call that
// Windows would refuse without the verbatim form: plain paths of 260
// characters or more (248 for a folder to make). Wine does not enforce the
// limit, so the Windows test programs take this after their tests and fail
// when anything was seen.
struct PlainLongPaths {
  std::uint64_t count = 0;
  std::wstring first;  // the first such path
};
PlainLongPaths take_plain_long_paths();
#endif

}  // namespace platform
