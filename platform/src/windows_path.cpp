#include "platform/windows_path.hpp"

namespace platform {

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool is_drive_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// Writes the text of the path into `out`, character by character.
class PathOut {
 public:
  explicit PathOut(std::span<wchar_t> out) : out_(out) {}

  void append(std::wstring_view text) {
    for (wchar_t c : text) out_[length_++] = c;
  }
  void append(wchar_t c) { out_[length_++] = c; }
  std::size_t length() const { return length_; }

  // Goes back to the last "\" at or after `floor` (to `floor` when there is
  // none): the component after it is gone.
  void drop_component(std::size_t floor) {
    while (length_ > floor && out_[length_ - 1] != L'\\') --length_;
    if (length_ > floor) --length_;
  }

 private:
  std::span<wchar_t> out_;
  std::size_t length_ = 0;
};

// The text up to the next separator (or the end), and `at` moved past it.
std::wstring_view next_name(std::wstring_view text, std::size_t& at) {
  const std::size_t start = at;
  while (at < text.size() && !is_separator(text[at])) ++at;
  return text.substr(start, at - start);
}

void skip_separators(std::wstring_view text, std::size_t& at) {
  while (at < text.size() && is_separator(text[at])) ++at;
}

}  // namespace

std::size_t verbatim_path(std::wstring_view full, std::span<wchar_t> out) {
  PathOut path(out);
  const bool two_separators = full.size() >= 2 && is_separator(full[0]) && is_separator(full[1]);
  const bool drive = full.size() >= 3 && is_drive_letter(full[0]) && full[1] == L':' && is_separator(full[2]);
  // "\\?\" and "\\.\" (the system's device namespace), and what is not
  // absolute, stay as they are.
  const bool device = two_separators && full.size() >= 3 && (full[2] == L'?' || full[2] == L'.') &&
                      (full.size() == 3 || is_separator(full[3]));
  if (device || (!two_separators && !drive)) {
    path.append(full);
    return path.length();
  }

  // The root, written without a separator at its end: "\\?\C:" or
  // "\\?\UNC\server\share". Nothing above it is ever removed.
  std::size_t at = 0;
  path.append(L"\\\\?\\");
  if (drive) {
    path.append(full.substr(0, 2));
    at = 3;
  } else {
    path.append(L"UNC\\");
    at = 2;
    path.append(next_name(full, at));  // the server
    skip_separators(full, at);
    if (at < full.size()) {
      path.append(L'\\');
      path.append(next_name(full, at));  // the share
    }
  }
  const std::size_t root = path.length();

  while (at < full.size()) {
    skip_separators(full, at);
    const std::wstring_view name = next_name(full, at);
    if (name.empty() || name == L".") continue;
    if (name == L"..") {
      path.drop_component(root);
      continue;
    }
    path.append(L'\\');
    path.append(name);
  }
  // A separator at the end stays; a drive's root keeps its own ("\\?\C:"
  // alone would name the volume, not its root folder).
  if (is_separator(full.back()) || (drive && path.length() == root)) path.append(L'\\');
  return path.length();
}

std::wstring verbatim_path(std::wstring_view full) {
  std::wstring out(full.size() + kVerbatimPathGrowth, L'\0');
  out.resize(verbatim_path(full, out));
  return out;
}

}  // namespace platform
