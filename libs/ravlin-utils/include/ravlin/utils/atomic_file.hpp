#pragma once
// Replacing a file so that a crash or a failed write at any moment leaves
// either the old file or the new one, never a partial file: the new bytes go
// to a temporary file beside the target, are put on the disk, and the
// temporary file is renamed over the target.

#include <filesystem>
#include <string_view>
#include <system_error>

#include "ravlin/utils/result.hpp"

namespace ravlin::utils {

// The temporary file used for `target`: its name with ".tmp" appended.
std::filesystem::path temporary_beside(const std::filesystem::path& target);

// Step one: writes `bytes` to temporary_beside(target) and puts them on the
// disk. On failure the temporary file is removed.
Result<void, std::error_code> write_temporary_beside(const std::filesystem::path& target, std::string_view bytes);

// Step two: renames the temporary file over `target`.
Result<void, std::error_code> commit_temporary(const std::filesystem::path& target);

// Both steps.
Result<void, std::error_code> write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace ravlin::utils
