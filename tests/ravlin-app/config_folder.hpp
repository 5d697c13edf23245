#pragma once
// The configuration folder of a test that starts the application or saves
// its settings, and what the test writes there. On Linux it lies in a
// folder of the test (XDG_CONFIG_HOME and XDG_DATA_HOME point there). On
// Windows it is the user's own, under the roaming application-data folder:
// SHGetKnownFolderPath takes that from the user's profile (neither Windows
// nor Wine reads it from the environment), and the session also names it in
// APPDATA. So at the end each named file is put back as it was (removed when
// it was not there), and the folders of the path that were not there are
// removed when empty. Make it before anything asks for config_dir(), which
// is computed once per process.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/system.hpp"
#include "testkit/file_text.hpp"
#include "testkit/temp_dir.hpp"

namespace ravlin::app::testing {

class ConfigFolder {
 public:
  explicit ConfigFolder(const std::vector<std::string>& files) {
#if defined(_WIN32)
    if (const std::optional<std::string> roaming = platform::environment_variable("APPDATA"))
      path_ = std::filesystem::path(*roaming) / "Halvgrim" / "ToolCrate" / "config";
#else
    platform::set_environment_variable("XDG_CONFIG_HOME", (home_ / "config").string());
    platform::set_environment_variable("XDG_DATA_HOME", (home_ / "data").string());
    path_ = home_ / "config/Halvgrim/ToolCrate/config";
#endif
    if (path_.empty()) return;
    for (std::filesystem::path level = path_; level.has_relative_path(); level = level.parent_path()) {
      std::error_code error;
      if (std::filesystem::exists(level, error) || error) break;
      made_.push_back(level);
    }
    for (const std::string& name : files) {
      std::error_code error;
      const std::filesystem::path file = path_ / name;
      std::optional<std::string> bytes;
      if (std::filesystem::is_regular_file(file, error)) bytes = testkit::file_text(file);
      files_.emplace_back(file, std::move(bytes));
    }
  }
  ~ConfigFolder() {
    for (const auto& [file, bytes] : files_) {
      if (bytes) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << *bytes;
      } else {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
      }
    }
    for (const std::filesystem::path& level : made_) {
      std::error_code ignored;
      std::filesystem::remove(level, ignored);  // only when empty
    }
  }
  ConfigFolder(const ConfigFolder&) = delete;
  ConfigFolder& operator=(const ConfigFolder&) = delete;

  // Where config_dir() must be; empty when the session names no roaming
  // folder.
  const std::filesystem::path& path() const { return path_; }
  // Whether the folder was not there when the test began.
  bool absent_before() const { return !made_.empty(); }

 private:
#if !defined(_WIN32)
  testkit::TempDir home_{"kestrune-config-home"};
#endif
  std::filesystem::path path_;
  std::vector<std::filesystem::path> made_;  // deepest first
  std::vector<std::pair<std::filesystem::path, std::optional<std::string>>> files_;
};

}  // namespace ravlin::app::testing
