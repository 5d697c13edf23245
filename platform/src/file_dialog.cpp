/*
 * Splits bytes holding NUL-terminated paths into a list. An empty path, bytes after the last NUL,
 * or no paths at all give nullopt.
 */
#include "platform/file_dialog.hpp"

namespace platform {

std::optional<std::vector<std::filesystem::path>> parse_dialog_answer(std::span<const std::uint8_t> bytes) {
  std::vector<std::filesystem::path> paths;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != 0) continue;
    if (i == start) return std::nullopt;  // an empty path
    paths.emplace_back(std::string(reinterpret_cast<const char*>(bytes.data()) + start, i - start));
    start = i + 1;
  }
  if (start != bytes.size() || paths.empty()) return std::nullopt;
  return paths;
}

}  // namespace platform
