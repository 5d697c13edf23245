#pragma once
// A fresh folder under the system temporary folder, removed with everything in it.

#include <filesystem>
#include <string_view>

namespace testkit {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "kestrune-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

 private:
  std::filesystem::path path_;
};

}  // namespace testkit
