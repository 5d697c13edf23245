#pragma once
// The user's application-data folders as the system names them.

#include <filesystem>
#include <optional>

namespace platform {

// The roaming application-data folder: FOLDERID_RoamingAppData on Windows;
// on Linux the XDG configuration folder ($XDG_CONFIG_HOME when it is an
// absolute path, else ~/.config).
std::optional<std::filesystem::path> roaming_app_data_dir();

// The local application-data folder: FOLDERID_LocalAppData on Windows; on
// Linux the XDG data folder ($XDG_DATA_HOME when it is an absolute path,
// else ~/.local/share).
std::optional<std::filesystem::path> local_app_data_dir();

}  // namespace platform
