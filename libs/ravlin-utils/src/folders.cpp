/*
 * Works out the config folder and the default export folder from platform lookups, each once per
 * process, and falls back to the current folder when a lookup fails. Per-application files in the
 * config folder are named from the lowercased application name plus an extension. open_in_shell
 * creates a folder and hands it to the desktop shell. It logs any failure to standard error rather
 * than returning it.
 */
#include "ravlin/utils/folders.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file_system.hpp"
#include "platform/known_folders.hpp"
#include "platform/shell_open.hpp"
#include "platform/system.hpp"
#include "ravlin/utils/failure_log.hpp"
#include "ravlin/utils/unicode_case.hpp"
#include "ravlin/utils/utf8.hpp"

namespace ravlin::utils {

std::filesystem::path config_dir_from(const std::optional<std::filesystem::path>& roaming,
                                      const std::optional<std::filesystem::path>& local) {
  // Both folders must be known, although only the roaming one is used. If either is missing, the
  // relative "./" is used.
  if (!roaming || !local) return "./";
  return *roaming / "Halvgrim" / "ToolCrate" / "config";
}

std::filesystem::path export_dir_from(const std::optional<std::filesystem::path>& executable) {
  std::filesystem::path folder = "./";
  // A bare name such as "tool" has no parent, and a root such as "/" has no relative part. Both
  // keep "./", giving "./exported_files".
  if (executable && executable->has_relative_path() && executable->has_parent_path())
    folder = executable->parent_path();
  return folder / "exported_files";
}

const std::filesystem::path& config_dir() {
  // This is computed on the first call only, so a folder that changes later is not seen.
  static const std::filesystem::path folder =
      config_dir_from(platform::roaming_app_data_dir(), platform::local_app_data_dir());
  return folder;
}

const std::filesystem::path& default_export_dir() {
  static const std::filesystem::path folder = export_dir_from(platform::executable_path());
  return folder;
}

std::filesystem::path app_file_path(const std::filesystem::path& folder, std::string_view app_name,
                                    std::string_view extension) {
  // For example, "MyTool" with "dat" gives <folder>/mytool.dat. replace_extension also replaces a
  // dot-suffix the name already has, so "My.Tool" gives my.dat.
  std::filesystem::path file = folder / path_from_utf8(to_lowercase(app_name));
  file.replace_extension(path_from_utf8(extension));
  return file;
}

std::filesystem::path settings_file_path(std::string_view app_name) {
  return app_file_path(config_dir(), app_name, "dat");
}

std::filesystem::path crash_file_path(std::string_view app_name) {
  return app_file_path(config_dir(), app_name, "crash");
}

void open_in_shell(const std::filesystem::path& folder) {
  // A creation error is kept and not returned, because the folder may already exist. It becomes
  // the logged cause only if the folder then cannot be resolved.
  const std::error_code created = platform::make_folders(folder);
#ifdef _WIN32
  const std::filesystem::path target = path_from_utf8(path_to_utf8(folder));
  constexpr std::string_view opener = "ShellExecuteW";
#else
  const std::filesystem::path& target = folder;
  constexpr std::string_view opener = "xdg-open";
#endif
  std::error_code resolved;
  const std::optional<std::filesystem::path> canonical = platform::canonical_path(target, resolved);
  if (!canonical) {
    // No such folder (it could not be made): an empty path would have the
    // shell open some other folder, or fail with a cause that misleads.
    log_failure("open folder failed", path_message_text(folder), (created ? created : resolved).message());
    return;
  }
  if (const std::error_code opened = platform::shell_open(*canonical)) {
    log_failure("open folder failed", path_message_text(*canonical), std::string(opener) + ": " + opened.message());
  }
}

}  // namespace ravlin::utils
