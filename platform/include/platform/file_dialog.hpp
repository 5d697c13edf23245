#pragma once
// The system's file-open dialog and folder picker. Both block the calling
// thread until the user closes them. Windows shows IFileOpenDialog owned by
// the given window. Linux runs them in the helper program kestrune-dialogs
// (GTK3, beside the executable): GTK keeps its own X connection, main
// context and error handlers apart from the program's, and a dialog that
// crashes or hangs does not take the program down.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct DialogFilter {
  std::string name;                     // UTF-8
  std::vector<std::string> extensions;  // without the dot
};

// Chosen files in the dialog's order; none when the user cancelled or the
// dialog could not be shown. `owner` is an HWND on Windows (may be null);
// titles are UTF-8.
std::optional<std::vector<std::filesystem::path>> open_files_dialog(void* owner, std::string_view title,
                                                                    const std::vector<DialogFilter>& filters);

// The chosen folder, or none.
std::optional<std::filesystem::path> pick_folder_dialog(void* owner, std::string_view title);

// Where the Linux helper is started from; by default kestrune-dialogs beside
// the running executable.
void set_dialog_helper_path(std::filesystem::path path);

// The helper's answer after its 8-byte little-endian length: every chosen
// path's bytes followed by one NUL. None when the bytes are not of that form
// (no paths, an empty path, or bytes after the last NUL).
std::optional<std::vector<std::filesystem::path>> parse_dialog_answer(std::span<const std::uint8_t> bytes);

}  // namespace platform
