/*
 * Turns arbitrary names and paths into usable file names. In each name, reserved and control
 * characters, leading dots, and trailing dots or white space become '_'. Three-letter device names
 * get a '_' prefix. Paths are split by Windows rules (verbatim, UNC, drive) on every platform, and
 * each normal component is cleaned. sanitize_path keeps ".." and the prefix. join_confined drops
 * the prefix and root and adds only cleaned names to the given folder, with ".." as "__".
 */
#include "ravlin/utils/sanitize.hpp"

#include <vector>

#include "ravlin/utils/utf8.hpp"

namespace ravlin::utils {
namespace {

#ifdef _WIN32
// This is only the separator written into rebuilt paths. Input is split at both '\' and '/' on
// every platform.
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// The code points with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_reserved(char32_t c) {
  switch (c) {
    // '/' can still reach a name inside a verbatim path, where only '\' separates.
    case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\': case U'|':
      return true;
    default:
      // C0 controls and the C1 range U+0080 to U+009F.
      return c <= 0x1F || (c >= 0x80 && c <= 0x9F);
  }
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_device_name(std::string_view name) {
  // Only whole names match, compared without ASCII case: "Con" matches, "con.txt" does not.
  if (name.size() != 3) return false;
  const std::string lower{ascii_lower(name[0]), ascii_lower(name[1]), ascii_lower(name[2])};
  return lower == "aux" || lower == "con" || lower == "nul" || lower == "prn";
}

// A path split by the Windows rules.
struct PathParts {
  enum class Kind { Normal, Parent };
  struct Component {
    Kind kind;
    std::string_view text;
  };
  std::string_view prefix;
  bool prefix_is_drive = false;
  bool root = false;
  bool current_dir = false;  // a "." at the very start of a relative path
  std::vector<Component> components;
};

bool is_separator(char c, bool verbatim) { return c == '\\' || (!verbatim && c == '/'); }

// The component at the start of `rest` and what follows its separator.
std::string_view next_component(std::string_view& rest, bool verbatim) {
  std::size_t end = 0;
  while (end < rest.size() && !is_separator(rest[end], verbatim)) ++end;
  std::string_view component = rest.substr(0, end);
  // The separator is skipped too. A doubled separator therefore yields an empty component, which
  // split_path drops.
  rest.remove_prefix(end < rest.size() ? end + 1 : end);
  return component;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the prefix at the start of the path: "\\?\UNC\server\share",
// "\\?\name" (a drive "\\?\C:" included), "\\server\share" (either separator)
// or "C:". Only "\" separates inside verbatim ("\\?\") paths.
std::size_t prefix_length(std::string_view path, bool& verbatim, bool& drive) {
  verbatim = false;
  drive = false;
  // As a trace, "\\?\UNC\srv\share\x" skips "UNC\" and the server, then ends the prefix after
  // "share", giving 17 characters.
  if (path.substr(0, 4) == "\\\\?\\") {
    verbatim = true;
    std::string_view rest = path.substr(4);
    if (rest.substr(0, 4) == "UNC\\") {
      rest.remove_prefix(4);
      next_component(rest, true);
    }
    const std::string_view last = next_component(rest, true);
    return static_cast<std::size_t>(last.data() + last.size() - path.data());
  }
  if (path.size() >= 2 && is_separator(path[0], false) && is_separator(path[1], false)) {
    std::string_view rest = path.substr(2);
    const std::string_view server = next_component(rest, false);
    const std::string_view share = next_component(rest, false);
    // "\\server" with no share is no prefix. It is then read as a rooted path with "server" as a
    // component.
    if (server.empty() || share.empty()) return 0;
    return static_cast<std::size_t>(share.data() + share.size() - path.data());
  }
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
    drive = true;
    return 2;
  }
  return 0;
}

PathParts split_path(std::string_view path) {
  PathParts parts;
  bool verbatim = false;
  const std::size_t prefix = prefix_length(path, verbatim, parts.prefix_is_drive);
  parts.prefix = path.substr(0, prefix);
  std::string_view rest = path.substr(prefix);
  parts.root = !rest.empty() && is_separator(rest[0], verbatim);
  // Prefixes other than a drive imply a root: "." has no special meaning there.
  const bool has_root = parts.root || (prefix != 0 && !parts.prefix_is_drive);
  bool first = true;
  while (!rest.empty()) {
    const std::string_view component = next_component(rest, verbatim);
    const bool at_start = first;
    first = false;
    if (component.empty()) continue;
    if (component == ".") {
      // Only a leading "." of an unrooted path survives. For example, "./a/./b" gives "./a/b".
      if (at_start && !has_root) parts.current_dir = true;
      continue;
    }
    parts.components.push_back(
        {component == ".." ? PathParts::Kind::Parent : PathParts::Kind::Normal, component});
  }
  return parts;
}

}  // namespace

std::string sanitize_file_name(std::string_view name) {
  std::vector<char32_t> chars;
  chars.reserve(name.size());
  bool leading_dots = true;
  std::size_t pos = 0;
  while (pos < name.size()) {
    const char32_t c = decode_utf8(name, pos);
    // Dots count as leading only before any other character. So ".." gives "__" and "..a.b" gives
    // "__a.b".
    const bool leading_dot = leading_dots && c == U'.';
    leading_dots = leading_dot;
    chars.push_back(leading_dot || is_reserved(c) ? U'_' : c);
  }
  // Trailing dots and white space are replaced one for one, not removed: "a. " gives "a__". A
  // nonempty name therefore never becomes empty.
  std::size_t trailing = 0;
  while (trailing < chars.size()) {
    const char32_t c = chars[chars.size() - 1 - trailing];
    if (c != U'.' && !is_white_space(c)) break;
    ++trailing;
  }
  chars.resize(chars.size() - trailing);
  chars.insert(chars.end(), trailing, U'_');

  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, c);
  // This is checked on the result, so "con " becomes "con_" and gets no prefix, while "CON"
  // becomes "_CON".
  if (is_device_name(out)) out.insert(out.begin(), '_');
  return out;
}

std::filesystem::path sanitize_path(std::string_view path) {
  const PathParts parts = split_path(path);
  std::string out(parts.prefix);
  if (parts.root) out.push_back(kSeparator);
  // A separator goes between components, never after a bare drive ("C:x"
  // stays relative to that drive's current folder).
  const auto append = [&](std::string_view component) {
    const bool bare_drive = parts.prefix_is_drive && out.size() == parts.prefix.size();
    if (!out.empty() && !bare_drive && !is_separator(out.back(), false)) out.push_back(kSeparator);
    out.append(component);
  };
  if (parts.current_dir) append(".");
  for (const PathParts::Component& component : parts.components) {
    if (component.kind == PathParts::Kind::Parent) {
      append("..");
    } else {
      append(sanitize_file_name(component.text));
    }
  }
  return path_from_utf8(out);
}

std::filesystem::path join_confined(const std::filesystem::path& root, std::string_view relative) {
  std::filesystem::path out = root;
  // Prefix, root and a leading "." are ignored, so even an absolute argument is joined below root.
  for (const PathParts::Component& component : split_path(relative).components) {
    // The same name that sanitize_file_name("..") gives.
    out /= path_from_utf8(component.kind == PathParts::Kind::Parent ? std::string("__")
                                                                     : sanitize_file_name(component.text));
  }
  return out;
}

}  // namespace ravlin::utils
