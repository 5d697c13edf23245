#pragma once
// The two process-wide folders the program derives its file paths from.
// Each is computed once, on the first call from any thread, and is the same
// value afterwards.

#include <filesystem>
#include <optional>
#include <string_view>

namespace ravlin::utils {

// The configuration folder: the roaming application-data folder (on Linux the
// XDG configuration folder) joined with "Halvgrim", "ToolCrate" and "config".
// When the roaming or the local application-data folder is unknown: "./".
const std::filesystem::path& config_dir();

// "exported_files" beside the running executable; "./exported_files" when the
// executable's path is unknown or has no parent folder.
const std::filesystem::path& default_export_dir();

// Opens a folder for the user with the system's default program: creates
// it with its missing parents, resolves it to its canonical absolute path
// and hands that to the shell. Windows gives the shell the path as text
// (what is not valid Unicode replaced); Linux passes the path's bytes
// unchanged, since a replaced name would open another folder. Shows the user
// nothing: a folder that cannot be made or resolved (then the shell is not
// called) and a shell that refuses the folder leave one "open folder failed"
// line with the cause on the standard error stream (log_failure).
void open_in_shell(const std::filesystem::path& folder);

// A file of the program in `folder`: the application name lower-cased, with
// `extension` set on it ("kestrune" and "dat" give kestrune.dat).
std::filesystem::path app_file_path(const std::filesystem::path& folder, std::string_view app_name,
                                    std::string_view extension);

// The settings file (extension "dat") and the crash report (extension
// "crash") in config_dir().
std::filesystem::path settings_file_path(std::string_view app_name);
std::filesystem::path crash_file_path(std::string_view app_name);

// The folder computations behind config_dir and default_export_dir, given
// what the system reported.
std::filesystem::path config_dir_from(const std::optional<std::filesystem::path>& roaming,
                                      const std::optional<std::filesystem::path>& local);
std::filesystem::path export_dir_from(const std::optional<std::filesystem::path>& executable);

}  // namespace ravlin::utils
